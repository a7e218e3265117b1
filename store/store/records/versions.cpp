/*
 * Keeps the lines of a comparison as places in stored texts and writes them as JSON in one pass;
 * the other version records go through their Shape tables. Lines enter through push, which notes
 * where the text lies, checks its UTF-8 and adds the line's exact JSON length to a running total.
 * append_json_text later reserves that total and writes the same pieces, so the sizing and the
 * writing helpers must change together.
 */
#include "store/store/records/versions.hpp"

#include "base/text/json_string.hpp"
#include "base/text/utf8.hpp"
#include "store/store/records/record_json.hpp"
#include "store/store/records/record_text.hpp"

namespace doskel::store {

namespace {

// Digits of `n` in decimal.
std::size_t decimal_size(std::uint64_t n) {
  // Starts at one so that 0 has one digit; 1234 is divided three times and gives 4.
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// A text that is not UTF-8 is written as the JSON tree repairs it.
void append_line_text(std::string& out, std::string_view text, bool valid_utf8) {
  if (valid_utf8)
    append_json_string(out, text);
  else
    out += ojson(std::string(text)).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Must equal the length append_line_text adds, quotes and escapes included. Repair can change the
// length, so the second branch builds the repaired text just to measure it.
std::size_t line_text_size(std::string_view text, bool valid_utf8) {
  if (valid_utf8) return json_string_size(text);
  return ojson(std::string(text)).dump(-1, ' ', false, ojson::error_handler_t::replace).size();
}

// A tag as its JSON text; nearly every line's tag is the one before's.
class TagText {
 public:
  const std::string& of(char32_t tag) {
    // The empty check covers the first call: tag_ starts at 0, so a tag of 0 would otherwise match
    // before any text was made.
    if (text_.empty() || tag != tag_) {
      text_.clear();
      append_value_text(text_, tag);
      tag_ = tag;
    }
    return text_;
  }

 private:
  char32_t tag_ = 0;
  std::string text_;
};

// The four letters of null are the 4 that push counts for a missing number.
void append_number(std::string& out, bool present, std::uint64_t n) {
  if (present)
    detail::append_integer(out, n);
  else
    out += "null";
}

}  // namespace

ShownLines::ShownLines(std::initializer_list<Line> lines) {
  entries_.reserve(lines.size());
  for (const auto& line : lines) push_back(line);
}

ShownLines::ShownLines(const std::vector<Line>& lines) {
  entries_.reserve(lines.size());
  for (const auto& line : lines) push_back(line);
}

// The third text starts empty, so push_back still works on a list made over two texts.
ShownLines::ShownLines(std::string old_text, std::string new_text)
    : texts_{std::move(old_text), std::move(new_text), std::string()} {}

// The text must already be in texts_[text], as text_of reads it from there.
void ShownLines::push(std::uint8_t text, std::size_t start, std::size_t length, char32_t tag,
                      std::optional<std::uint64_t> old_line, std::optional<std::uint64_t> new_line) {
  Entry e;
  e.start = start;
  e.length = length;
  e.text = text;
  e.tag = tag;
  e.has_old = old_line.has_value();
  e.old_line = old_line.value_or(0);
  e.has_new = new_line.has_value();
  e.new_line = new_line.value_or(0);
  const std::string_view line = text_of(e);
  e.valid_utf8 = is_valid_utf8(line);

  // {"tag":…,"text":…,"old":…,"new":…} and a comma before all but the first.
  static const std::size_t keys_size = [] {
    // The four keys with quotes and colons: 6 + 7 + 6 + 6 = 25 bytes, summed once.
    std::size_t size = 0;
    for (const auto& key : detail::record_keys_text<Line>()) size += key.size();
    return size;
  }();
  thread_local TagText tags;
  // Two braces, three commas, the keys and the values. A first line with tag '+', text "ab", no
  // old number and new number 12 takes 0 + 2 + 3 + 25 + 3 + 4 + 4 + 2 = 43 bytes.
  json_size_ += (entries_.empty() ? 0 : 1) + 2 + 3 + keys_size + tags.of(tag).size() +
                line_text_size(line, e.valid_utf8) + (e.has_old ? decimal_size(e.old_line) : 4) +
                (e.has_new ? decimal_size(e.new_line) : 4);
  // Added last, since the comma counted above depends on whether the list was still empty.
  entries_.push_back(e);
}

void ShownLines::push_from(Side side, std::string_view text, char32_t tag,
                           std::optional<std::uint64_t> old_line, std::optional<std::uint64_t> new_line) {
  const std::uint8_t at = side == Side::old_text ? 0 : 1;
  // `text` must view the string kept here, not an equal copy, because its place is found by
  // subtracting pointers.
  push(at, static_cast<std::size_t>(text.data() - texts_[at].data()), text.size(), tag, old_line, new_line);
}

void ShownLines::push_back(const Line& line) {
  // Taken before the append, so it marks where this line begins; an offset stays valid when the
  // string grows and moves.
  const std::size_t start = texts_[2].size();
  texts_[2] += line.text;
  push(2, start, line.text.size(), line.tag, line.old_line, line.new_line);
}

// Builds a fresh Line with its own copy of the text; `i` must be below size().
Line ShownLines::operator[](std::size_t i) const {
  const Entry& e = entries_[i];
  return Line{e.tag, std::string(text_of(e)), e.has_old ? std::optional(e.old_line) : std::nullopt,
              e.has_new ? std::optional(e.new_line) : std::nullopt};
}

std::vector<Line> ShownLines::lines() const {
  std::vector<Line> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// Compares what the lines show, not how they are stored, so a list made by push_from can equal one
// made by push_back.
bool ShownLines::operator==(const ShownLines& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    const Entry &a = entries_[i], &b = other.entries_[i];
    if (a.tag != b.tag || a.has_old != b.has_old || a.has_new != b.has_new ||
        (a.has_old && a.old_line != b.old_line) || (a.has_new && a.new_line != b.new_line) ||
        text_of(a) != other.text_of(b))
      return false;
  }
  return true;
}

void ShownLines::append_json_text(std::string& out) const {
  // A few bytes more than the list, for the brackets that close the records
  // around it: one more byte must not copy a long answer again.
  out.reserve(out.size() + json_size_ + 16);
  const auto& keys = detail::record_keys_text<Line>();
  TagText tags;
  out += '[';
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (i) out += ',';
    out += '{';
    // Keys are taken by position, so this order must follow the fields of Shape<Line>.
    out += keys[0];
    out += tags.of(e.tag);
    out += ',';
    out += keys[1];
    append_line_text(out, text_of(e), e.valid_utf8);
    out += ',';
    out += keys[2];
    append_number(out, e.has_old, e.old_line);
    out += ',';
    out += keys[3];
    append_number(out, e.has_new, e.new_line);
    out += '}';
  }
  out += ']';
}

// Builds a full tree with a Line copied out for each entry; append_json_text must give the same
// JSON.
ojson to_json(const ShownLines& v) {
  ojson out = ojson::array();
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(to_json(v[i]));
  return out;
}

Result<VersionSummary> read_version_summary(const ojson& v) { return read_record<VersionSummary>(v); }
Result<VersionList> read_version_list(const ojson& v) { return read_record<VersionList>(v); }
Result<Line> read_line(const ojson& v) { return read_record<Line>(v); }
Result<VersionDiff> read_version_diff(const ojson& v) { return read_record<VersionDiff>(v); }
Result<DeleteOutcome> read_delete_outcome(const ojson& v) { return read_record<DeleteOutcome>(v); }
Result<DeletedItem> read_deleted_item(const ojson& v) { return read_record<DeletedItem>(v); }

ojson to_json(const VersionSummary& v) { return write_record(v); }
ojson to_json(const VersionList& v) { return write_record(v); }
ojson to_json(const Line& v) { return write_record(v); }
ojson to_json(const VersionDiff& v) { return write_record(v); }
ojson to_json(const DeleteOutcome& v) { return write_record(v); }
ojson to_json(const DeletedItem& v) { return write_record(v); }

}  // namespace doskel::store
