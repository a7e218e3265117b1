// An app's versions, the comparison of two of them, and the trash.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

struct VersionSummary {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string kind;
  std::string request;
  std::string title;
  std::int64_t html_bytes = 0;
  std::int64_t lines_added = 0;
  std::int64_t lines_removed = 0;
  std::string provider;
  std::string model;
  std::optional<std::int64_t> restored_from;
  std::int64_t created_at = 0;
  bool current = false;
  bool operator==(const VersionSummary&) const = default;
};

// A row holds every field but `current`, which the listing decides.
template <>
struct Shape<VersionSummary> {
  static constexpr const char* name = "VersionSummary";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 13, max_len = 13;
  static constexpr auto fields = std::tuple{
      field("id", &VersionSummary::id),
      field("version", &VersionSummary::version),
      field("kind", &VersionSummary::kind),
      field("request", &VersionSummary::request),
      field("title", &VersionSummary::title),
      field("html_bytes", &VersionSummary::html_bytes),
      field("lines_added", &VersionSummary::lines_added),
      field("lines_removed", &VersionSummary::lines_removed),
      field("provider", &VersionSummary::provider),
      field("model", &VersionSummary::model),
      field("restored_from", &VersionSummary::restored_from, Presence::optional),
      field("created_at", &VersionSummary::created_at),
      field("current", &VersionSummary::current, Presence::required, Cell::none),
  };
};

struct VersionList {
  std::int64_t app_id = 0;
  std::string title;
  std::string prompt;
  std::vector<VersionSummary> versions;  // newest first
  bool operator==(const VersionList&) const = default;
};

template <>
struct Shape<VersionList> {
  static constexpr const char* name = "VersionList";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("app_id", &VersionList::app_id),
      field("title", &VersionList::title),
      field("prompt", &VersionList::prompt),
      field("versions", &VersionList::versions),
  };
};

// One line of a comparison of two versions. JSON keys "tag", "text", "old",
// "new" (the line numbers are named old_line/new_line here).
struct Line {
  char32_t tag = U' ';  // ' ', '+', '-' or '~'
  std::string text;
  std::optional<std::uint64_t> old_line;
  std::optional<std::uint64_t> new_line;
  bool operator==(const Line&) const = default;
};

template <>
struct Shape<Line> {
  static constexpr const char* name = "Line";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("tag", &Line::tag),
      field("text", &Line::text),
      field("old", &Line::old_line, Presence::optional),
      field("new", &Line::new_line, Presence::optional),
  };
};

// The lines a comparison shows, read and written as a list of Line. The
// diff keeps the two texts it compared and each line it shows as a place in
// one of them: on a long page with changes spread all over, nearly every
// line shows, and a string of its own for each, then the answer's text
// grown piece by piece, cost several times the comparison itself. Lines
// added one by one keep their text here. The JSON text's size is counted as
// lines are added, so that the answer is written into one buffer.
class ShownLines {
 public:
  enum class Side : std::uint8_t { old_text, new_text };

  ShownLines() = default;
  ShownLines(std::initializer_list<Line> lines);
  ShownLines(const std::vector<Line>& lines);
  // No lines yet, over the two compared texts, which are kept.
  ShownLines(std::string old_text, std::string new_text);

  using read_as = std::vector<Line>;

  const std::string& old_text() const { return texts_[0]; }
  const std::string& new_text() const { return texts_[1]; }

  // A line whose text is `text`, a part of old_text() or new_text().
  void push_from(Side side, std::string_view text, char32_t tag, std::optional<std::uint64_t> old_line,
                 std::optional<std::uint64_t> new_line);
  void push_back(const Line& line);
  void reserve(std::size_t lines) { entries_.reserve(lines); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Line operator[](std::size_t i) const;
  std::vector<Line> lines() const;
  bool operator==(const ShownLines& other) const;

  // The list as JSON text, byte for byte as the JSON tree writes it, with
  // room taken once; json_text_size() is its length.
  void append_json_text(std::string& out) const;
  std::size_t json_text_size() const { return json_size_; }

 private:
  struct Entry {
    std::size_t start = 0, length = 0;
    std::uint64_t old_line = 0, new_line = 0;
    char32_t tag = U' ';
    std::uint8_t text = 0;  // an index into texts_
    bool has_old = false, has_new = false;
    bool valid_utf8 = true;
  };

  void push(std::uint8_t text, std::size_t start, std::size_t length, char32_t tag,
            std::optional<std::uint64_t> old_line, std::optional<std::uint64_t> new_line);
  std::string_view text_of(const Entry& e) const {
    return std::string_view(texts_[e.text]).substr(e.start, e.length);
  }

  // The old text, the new text, and the texts of lines added one by one.
  std::array<std::string, 3> texts_;
  std::vector<Entry> entries_;
  std::size_t json_size_ = 2;  // "[]"
};

ojson to_json(const ShownLines& v);

struct VersionDiff {
  std::int64_t version = 0;
  std::optional<std::int64_t> against;
  ShownLines lines;
  bool operator==(const VersionDiff&) const = default;
};

template <>
struct Shape<VersionDiff> {
  static constexpr const char* name = "VersionDiff";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 3, max_len = 3;
  static constexpr auto fields = std::tuple{
      field("version", &VersionDiff::version),
      field("against", &VersionDiff::against, Presence::optional),
      field("lines", &VersionDiff::lines),
  };
};

struct DeleteOutcome {
  std::int64_t app_id = 0;
  std::optional<std::int64_t> version_id;
  std::string title;
  std::optional<std::int64_t> promoted;
  bool operator==(const DeleteOutcome&) const = default;
};

template <>
struct Shape<DeleteOutcome> {
  static constexpr const char* name = "DeleteOutcome";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("app_id", &DeleteOutcome::app_id),
      field("version_id", &DeleteOutcome::version_id, Presence::optional),
      field("title", &DeleteOutcome::title),
      field("promoted", &DeleteOutcome::promoted, Presence::optional),
  };
};

struct DeletedItem {
  std::int64_t app_id = 0;
  std::optional<std::int64_t> version_id;
  std::optional<std::int64_t> version;
  std::string title;
  std::string prompt;
  std::int64_t deleted_at = 0;
  std::int64_t versions = 0;
  bool operator==(const DeletedItem&) const = default;
};

template <>
struct Shape<DeletedItem> {
  static constexpr const char* name = "DeletedItem";
  static constexpr Form form = Form::object_or_array;
  static constexpr std::size_t min_len = 7, max_len = 7;
  static constexpr auto fields = std::tuple{
      field("app_id", &DeletedItem::app_id),
      field("version_id", &DeletedItem::version_id, Presence::optional),
      field("version", &DeletedItem::version, Presence::optional),
      field("title", &DeletedItem::title),
      field("prompt", &DeletedItem::prompt),
      field("deleted_at", &DeletedItem::deleted_at),
      field("versions", &DeletedItem::versions),
  };
};

Result<VersionSummary> read_version_summary(const ojson& value);
Result<VersionList> read_version_list(const ojson& value);
Result<Line> read_line(const ojson& value);
Result<VersionDiff> read_version_diff(const ojson& value);
Result<DeleteOutcome> read_delete_outcome(const ojson& value);
Result<DeletedItem> read_deleted_item(const ojson& value);

ojson to_json(const VersionSummary& v);
ojson to_json(const VersionList& v);
ojson to_json(const Line& v);
ojson to_json(const VersionDiff& v);
ojson to_json(const DeleteOutcome& v);
ojson to_json(const DeletedItem& v);

}  // namespace doskel::store
