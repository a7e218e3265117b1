// Stored files and their folders, and the named folders of the computer
// that the assistant may use.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

struct VFile {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> folder_id;
  std::string mime;
  std::string kind;
  std::int64_t size = 0;
  std::string sha256;
  std::string description;
  std::vector<std::string> tags;
  std::string source;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> original_modified_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_opened_at;
  std::int64_t open_count = 0;
  bool operator==(const VFile&) const = default;
};

// A row (store/sqlite/rows.hpp `kVFileColumns`) holds the folder last and
// no kind, which follows from the MIME type and the name.
template <>
struct Shape<VFile> {
  static constexpr const char* name = "VFile";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 16, max_len = 16;
  static constexpr auto fields = std::tuple{
      field("id", &VFile::id),
      field("name", &VFile::name),
      field("folder_id", &VFile::folder_id, Presence::optional, Cell::plain, 14),
      field("mime", &VFile::mime),
      field("kind", &VFile::kind, Presence::required, Cell::none),
      field("size", &VFile::size),
      field("sha256", &VFile::sha256),
      field("description", &VFile::description),
      field("tags", &VFile::tags, Presence::required, Cell::comma_list),
      field("source", &VFile::source),
      field("source_path", &VFile::source_path, Presence::optional),
      field("original_modified_at", &VFile::original_modified_at, Presence::optional),
      field("created_at", &VFile::created_at),
      field("updated_at", &VFile::updated_at),
      field("last_opened_at", &VFile::last_opened_at, Presence::optional),
      field("open_count", &VFile::open_count),
  };
};

struct VFilePage {
  std::vector<VFile> files;
  std::optional<std::uint64_t> next;
  std::uint64_t total = 0;
  bool operator==(const VFilePage&) const = default;
};

template <>
struct Shape<VFilePage> {
  static constexpr const char* name = "VFilePage";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("files", &VFilePage::files),
      field("next", &VFilePage::next, Presence::optional),
      field("total", &VFilePage::total),
  };
};

struct VFolder {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const VFolder&) const = default;
};

template <>
struct Shape<VFolder> {
  static constexpr const char* name = "VFolder";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 5, max_len = 5;
  static constexpr auto fields = std::tuple{
      field("id", &VFolder::id),
      field("parent_id", &VFolder::parent_id, Presence::optional),
      field("name", &VFolder::name),
      field("created_at", &VFolder::created_at),
      field("updated_at", &VFolder::updated_at),
  };
};

// A named folder of the computer that the assistant may use.
struct Folder {
  std::string name;
  std::string path;
  bool operator==(const Folder&) const = default;
};

template <>
struct Shape<Folder> {
  static constexpr const char* name = "Folder";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 2, max_len = 2;
  static constexpr auto fields = std::tuple{
      field("name", &Folder::name),
      field("path", &Folder::path),
  };
};

// The answer to storing a file: the file and whether it was stored anew;
// travels as the array [file, created] only.
struct VFileAdded {
  VFile file;
  bool created = false;
  bool operator==(const VFileAdded&) const = default;
};

template <>
struct Shape<VFileAdded> {
  static constexpr const char* name = "a stored-file answer";
  static constexpr Form form = Form::array;
  static constexpr std::size_t min_len = 2, max_len = 2;
  static constexpr auto fields = std::tuple{
      field("file", &VFileAdded::file),
      field("created", &VFileAdded::created),
  };
};

// The metadata of a file to store.
struct NewVFile {
  std::string name;
  std::optional<std::int64_t> folder_id;
  std::string mime;
  std::string description;
  std::vector<std::string> tags;
  std::string source;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> original_modified_at;
  bool operator==(const NewVFile&) const = default;
};

template <>
struct Shape<NewVFile> {
  static constexpr const char* name = "NewVFile";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 8, max_len = 8;
  static constexpr auto fields = std::tuple{
      field("name", &NewVFile::name),
      field("folder_id", &NewVFile::folder_id, Presence::optional),
      field("mime", &NewVFile::mime),
      field("description", &NewVFile::description),
      field("tags", &NewVFile::tags),
      field("source", &NewVFile::source),
      field("source_path", &NewVFile::source_path, Presence::optional),
      field("original_modified_at", &NewVFile::original_modified_at, Presence::optional),
  };
};

// The query of a page of stored files.
struct VFileQuery {
  std::optional<std::int64_t> folder;
  std::string q;
  std::string sort;
  bool desc = false;
  std::optional<std::uint64_t> limit;
  std::uint64_t offset = 0;
  bool operator==(const VFileQuery&) const = default;
};

template <>
struct Shape<VFileQuery> {
  static constexpr const char* name = "VFileQuery";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 6, max_len = 6;
  static constexpr auto fields = std::tuple{
      field("folder", &VFileQuery::folder, Presence::optional),
      field("q", &VFileQuery::q),
      field("sort", &VFileQuery::sort),
      field("desc", &VFileQuery::desc),
      field("limit", &VFileQuery::limit, Presence::optional),
      field("offset", &VFileQuery::offset),
  };
};

Result<VFile> read_vfile(const ojson& value);
Result<VFilePage> read_vfile_page(const ojson& value);
Result<VFolder> read_vfolder(const ojson& value);
Result<Folder> read_folder(const ojson& value);
Result<VFileAdded> read_vfile_added(const ojson& value);
Result<NewVFile> read_new_vfile(const ojson& value);
Result<VFileQuery> read_vfile_query(const ojson& value);

ojson to_json(const VFile& v);
ojson to_json(const VFilePage& v);
ojson to_json(const VFolder& v);
ojson to_json(const Folder& v);
ojson to_json(const VFileAdded& v);  // the pair array
ojson to_json(const NewVFile& v);
ojson to_json(const VFileQuery& v);

}  // namespace doskel::store
