// What a saved app's page showed beyond its own HTML (stored files, shared
// folder files, pictures from the web), remembered per app so publishing can
// offer to carry them along.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace doskel::core {

struct Shown {
  enum class Kind { File, Folder, Web };
  Kind kind = Kind::File;
  std::int64_t id = 0;  // File
  std::string folder;   // Folder
  std::string path;     // Folder: inside the folder
  std::string url;      // Web
  bool operator==(const Shown&) const = default;
};

struct ShownRecord {
  std::string version;  // `text_fingerprint` of the HTML the entries belong to
  std::vector<Shown> shown;
  bool operator==(const ShownRecord&) const = default;
};

inline constexpr std::size_t kMaxShownEntries = 500;

// The library meta key of an app's record.
std::string shown_record_key(std::int64_t app_id);

// The empty record for no text or for anything that is not exactly a record:
// a repeated or missing field, a wrong type, an unknown kind, trailing text.
ShownRecord parse_shown_record(std::optional<std::string_view> text);

// Compact JSON, keys in the order readers of older records expect.
std::string write_shown_record(const ShownRecord& record);

// FNV-1a 64 of the bytes as 16 hexadecimal digits, "-", the byte length.
std::string text_fingerprint(std::string_view text);

bool is_image_mime(std::optional<std::string_view> mime);

// The picture a successful page call showed, if it showed one.
std::optional<Shown> shown_by_call(std::string_view method, const nlohmann::json& args,
                                   const nlohmann::json& answer);

// Adds the entry to the record of the HTML with this fingerprint, starting
// over when the record belongs to other HTML. False when nothing changed.
bool add_shown(ShownRecord& record, std::string_view fingerprint, const Shown& entry);

// The entries publishing may use: only those of the app's current HTML.
std::vector<Shown> shown_for_publishing(std::optional<std::string_view> stored, std::string_view html);

}  // namespace doskel::core
