/*
 * Turns page calls into entries for the pictures they showed, and keeps these as a JSON record
 * tied to one HTML text by its fingerprint. shown_by_call picks a check by method name and yields
 * at most one entry, which add_shown puts into a record; write_shown_record makes the text, and
 * parse_shown_record reads it back through a SAX reader that gives up at the first error.
 * shown_for_publishing parses a stored text and hands out its entries only if the fingerprint
 * matches. No state is kept between calls, so loading and saving the text is left to the caller.
 */
#include "core/pages/shown_record.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;

// A strict reader on the parser's events, so a repeated key is seen before
// a DOM would silently keep one of its values.
class ShownRecordReader final : public nlohmann::json_sax<json> {
 public:
  ShownRecord record;

  bool null() override { return scalar({}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(number_integer_t value) override { return scalar({Value::Int, {}, value}); }
  // Non-negative integers arrive here, not in number_integer. One above the int64 maximum, such as
  // 9223372036854775808, becomes Other: that fails a file's id but passes under an ignored key.
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar({});
    return scalar({Value::Int, {}, static_cast<std::int64_t>(value)});
  }
  bool number_float(number_float_t, const string_t&) override { return scalar({}); }
  bool string(string_t& value) override { return scalar({Value::Text, std::move(value), 0}); }
  bool binary(binary_t&) override { return scalar({}); }

  bool start_object(std::size_t) override {
    // Inside an ignored value only the depth is counted: opening brackets add one to skip_,
    // closing ones take it off, and stack_ stays untouched until the value ends.
    if (skip_ > 0) return ++skip_, true;
    switch (const Slot slot = take_slot()) {
      case Slot::Top:
        stack_.push_back({Frame::RecordObject});
        return true;
      case Slot::ShownElement:
        entry_ = {};
        stack_.push_back({Frame::ShownObject});
        return true;
      default:
        return skip_container(slot);
    }
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    const Frame frame = stack_.back().frame;
    stack_.pop_back();
    if (frame == Frame::RecordObject) return have_version_ && have_shown_;
    return finish_entry();
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (const Slot slot = take_slot()) {
      case Slot::Top:
        stack_.push_back({Frame::RecordArray});
        return true;
      case Slot::Shown:
        have_shown_ = true;
        stack_.push_back({Frame::ShownArray});
        return true;
      default:
        return skip_container(slot);
    }
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    const Frame frame = stack_.back().frame;
    const std::size_t count = stack_.back().index;
    stack_.pop_back();
    // A record may also be an array of version and entries, which must hold exactly two elements:
    // ["v",[]] leaves index at 2, while ["v"] leaves it at 1 and fails the parse.
    return frame != Frame::RecordArray || count == 2;
  }
  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    if (stack_.back().frame == Frame::RecordObject) {
      if (name == "version") return claim(have_version_, Slot::Version);
      if (name == "shown") return claim(have_shown_, Slot::Shown);
      slot_ = Slot::Ignore;
      return true;
    }
    for (std::size_t k = 0; k < kFieldNames.size(); ++k)
      if (name == kFieldNames[k]) {
        if (entry_.fields[k].seen) return false;
        entry_.fields[k].seen = true;
        slot_ = static_cast<Slot>(static_cast<int>(Slot::Kind) + static_cast<int>(k));
        return true;
      }
    slot_ = Slot::Ignore;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Value {
    enum Type { Other, Text, Int } type = Other;
    std::string text;
    std::int64_t number = 0;
  };
  enum class Frame { RecordObject, RecordArray, ShownArray, ShownObject };
  struct Context {
    Frame frame;
    std::size_t index = 0;
  };
  // What the next value is for. The entry fields follow kFieldNames' order.
  enum class Slot { Top, Version, Shown, Ignore, ShownElement, Error, Kind, Id, Folder, Path, Url };
  static constexpr std::array<std::string_view, 5> kFieldNames = {"kind", "id", "folder", "path", "url"};
  struct Field {
    // Set by the key itself, so a repeat is caught even when the first value was null or a
    // container.
    bool seen = false;
    Value value;
  };
  struct Entry {
    std::array<Field, 5> fields;
  };

  bool claim(bool& have, Slot slot) {
    if (have) return false;
    have = true;
    slot_ = slot;
    return true;
  }

  // Says what the value now starting is for and uses that up, so it must run exactly once for each
  // value that is not skipped. In an object key() has left the slot, which goes back to Error
  // here; in an array the frame and the index decide.
  Slot take_slot() {
    if (stack_.empty()) return started_ ? Slot::Error : (started_ = true, Slot::Top);
    Context& top = stack_.back();
    switch (top.frame) {
      case Frame::RecordArray: {
        const std::size_t at = top.index++;
        if (at == 0) return (have_version_ = true, Slot::Version);
        if (at == 1) return Slot::Shown;
        return Slot::Error;
      }
      case Frame::ShownArray:
        return Slot::ShownElement;
      default:
        return std::exchange(slot_, Slot::Error);
    }
  }

  Field* field_for(Slot slot) {
    if (slot < Slot::Kind) return nullptr;
    return &entry_.fields[static_cast<std::size_t>(static_cast<int>(slot) - static_cast<int>(Slot::Kind))];
  }

  // A container is allowed only under an entry field or an ignored key. A field is left with type
  // Other, so the entry fails later only if its kind needs that field; anywhere else, as for the
  // version, parsing stops at once.
  bool skip_container(Slot slot) {
    if (Field* field = field_for(slot))
      field->value = {};
    else if (slot != Slot::Ignore)
      return false;
    skip_ = 1;
    return true;
  }

  bool scalar(Value value) {
    if (skip_ > 0) return true;
    const Slot slot = take_slot();
    if (slot == Slot::Version) {
      if (value.type != Value::Text) return false;
      record.version = std::move(value.text);
      return true;
    }
    if (slot == Slot::Ignore) return true;
    Field* field = field_for(slot);
    if (!field) return false;
    field->value = std::move(value);
    return true;
  }

  const Value* text_field(std::size_t k) const {
    const Field& f = entry_.fields[k];
    return f.seen && f.value.type == Value::Text ? &f.value : nullptr;
  }

  // Runs when the entry's object closes, since "kind" may come after the fields it decides on.
  // Fields the kind does not use are not checked: a "web" entry with a text id still passes.
  bool finish_entry() {
    const Value* kind = text_field(0);
    if (!kind) return false;
    Shown shown;
    if (kind->text == "file") {
      const Field& id = entry_.fields[1];
      if (!id.seen || id.value.type != Value::Int) return false;
      shown.kind = Shown::Kind::File;
      shown.id = id.value.number;
    } else if (kind->text == "folder") {
      const Value* folder = text_field(2);
      const Value* path = text_field(3);
      if (!folder || !path) return false;
      shown.kind = Shown::Kind::Folder;
      shown.folder = folder->text;
      shown.path = path->text;
    } else if (kind->text == "web") {
      const Value* url = text_field(4);
      if (!url) return false;
      shown.kind = Shown::Kind::Web;
      shown.url = url->text;
    } else {
      return false;
    }
    record.shown.push_back(std::move(shown));
    return true;
  }

  std::vector<Context> stack_;
  Slot slot_ = Slot::Error;
  bool started_ = false;
  bool have_version_ = false;
  bool have_shown_ = false;
  int skip_ = 0;
  Entry entry_;
};

// Quotes and escapes the text as a JSON string. Bytes that are not valid UTF-8 become U+FFFD,
// where the default handler would throw, so such text reads back changed.
std::string json_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::int64_t> as_int64(const json* value) {
  if (!value) return std::nullopt;
  // is_number_integer() is also true for unsigned numbers. They are kept apart because a direct
  // conversion would wrap a value above the int64 maximum to a negative one.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  return std::nullopt;
}

const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The view points into the JSON's own string, so it is valid only while that value lives
// unchanged.
std::optional<std::string_view> text_member(const json& object, std::string_view name) {
  const json* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<Shown> shown_web(const json& args, const json& answer) {
  if (text_member(args, "encoding") != "base64") return std::nullopt;
  const std::optional<std::int64_t> status = as_int64(member(answer, "status"));
  if (!status || *status < 200 || *status > 299) return std::nullopt;
  // Only a text other than "get", in whatever case, rejects the call: a missing method, or one
  // that is not text, counts as a GET.
  if (const auto method = text_member(args, "method"); method && ascii_lower(*method) != "get")
    return std::nullopt;
  const json* headers = member(answer, "headers");
  if (!headers || !headers->is_object()) return std::nullopt;
  const auto type = std::ranges::find_if(
      headers->items(), [](const auto& item) { return ascii_lower(item.key()) == "content-type"; });
  if (type == headers->items().end() || !type.value().is_string() ||
      !is_image_mime(type.value().template get_ref<const std::string&>()))
    return std::nullopt;
  const auto url = text_member(args, "url");
  if (!url) return std::nullopt;
  return Shown{Shown::Kind::Web, 0, {}, {}, std::string(*url)};
}

// With folder "pics", the path "pics//a.png" becomes "a.png", while "pics2/a.png" stays whole
// because the byte after the name is no slash.
std::optional<Shown> shown_folder_file(const json& answer) {
  if (!is_image_mime(text_member(answer, "mime"))) return std::nullopt;
  const auto folder = text_member(answer, "folder");
  const auto path = text_member(answer, "path");
  if (!folder || !path) return std::nullopt;
  std::string_view inside = *path;
  // A path given from the folder's own name on is kept relative to the
  // folder, however many slashes follow the name.
  if (inside.size() > folder->size() && inside.starts_with(*folder) && inside[folder->size()] == '/') {
    inside.remove_prefix(folder->size());
    while (inside.starts_with('/')) inside.remove_prefix(1);
  }
  return Shown{Shown::Kind::Folder, 0, std::string(*folder), std::string(inside), {}};
}

std::optional<Shown> shown_stored_file(const json& args, const json& answer) {
  const json* file = member(answer, "file");
  if (!file || !file->is_object() || !is_image_mime(text_member(*file, "mime"))) return std::nullopt;
  const json* id = member(*file, "id");
  // The answer's id wins. The call's own id stands in only when the answer has none or null; an id
  // of another type gives no entry instead of falling back.
  const std::optional<std::int64_t> number = as_int64(id && !id->is_null() ? id : member(args, "id"));
  if (!number) return std::nullopt;
  return Shown{Shown::Kind::File, *number, {}, {}, {}};
}

}  // namespace

std::string shown_record_key(std::int64_t app_id) { return "app-shown:" + std::to_string(app_id); }

ShownRecord parse_shown_record(std::optional<std::string_view> text) {
  if (!text) return {};
  ShownRecordReader reader;
  // The reader may have stored some entries before it failed, so its record is then dropped whole,
  // not returned in part.
  if (!json::sax_parse(*text, &reader)) return {};
  return std::move(reader.record);
}

// Writes the object form, each entry with just the fields its kind uses: version "v" and stored
// file 7 give {"version":"v","shown":[{"kind":"file","id":7}]}.
std::string write_shown_record(const ShownRecord& record) {
  std::string out = "{\"version\":" + json_text(record.version) + ",\"shown\":[";
  for (std::size_t k = 0; k < record.shown.size(); ++k) {
    const Shown& s = record.shown[k];
    if (k > 0) out += ',';
    switch (s.kind) {
      case Shown::Kind::File:
        out += "{\"kind\":\"file\",\"id\":" + std::to_string(s.id) + "}";
        break;
      case Shown::Kind::Folder:
        out +=
            "{\"kind\":\"folder\",\"folder\":" + json_text(s.folder) + ",\"path\":" + json_text(s.path) + "}";
        break;
      case Shown::Kind::Web:
        out += "{\"kind\":\"web\",\"url\":" + json_text(s.url) + "}";
        break;
    }
  }
  return out + "]}";
}

std::string text_fingerprint(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // char may be signed: without the cast a byte such as 0xE9 would be sign-extended and change
    // the upper bits of the hash, on some platforms only.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(hex) + "-" + std::to_string(text.size());
}

bool is_image_mime(std::optional<std::string_view> mime) {
  // Trimmed and lowered first, so " Image/PNG" counts, and so does a type with parameters after
  // it.
  return mime && ascii_lower(trim_unicode_space(*mime)).starts_with("image/");
}

std::optional<Shown> shown_by_call(std::string_view method, const json& args, const json& answer) {
  if (method == "http_request") return shown_web(args, answer);
  if (method == "folder_read") return shown_folder_file(answer);
  if (method == "vfile_read") return shown_stored_file(args, answer);
  return std::nullopt;
}

bool add_shown(ShownRecord& record, std::string_view fingerprint, const Shown& entry) {
  // This test comes before the limit, so a full record of other HTML is still replaced. For the
  // same HTML a full record turns new entries away and keeps the old ones.
  if (record.version != fingerprint) {
    record = {std::string(fingerprint), {entry}};
    return true;
  }
  if (record.shown.size() >= kMaxShownEntries || std::ranges::find(record.shown, entry) != record.shown.end())
    return false;
  record.shown.push_back(entry);
  return true;
}

std::vector<Shown> shown_for_publishing(std::optional<std::string_view> stored, std::string_view html) {
  ShownRecord record = parse_shown_record(stored);
  // A missing or malformed text parses to an empty version, which cannot match: a fingerprint has
  // at least 18 bytes, 16 digits, the dash and a length.
  if (record.version != text_fingerprint(html)) return {};
  return std::move(record.shown);
}

}  // namespace doskel::core
