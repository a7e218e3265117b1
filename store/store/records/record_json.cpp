/*
 * Turns single JSON values into C++ values, finds a record's fields, and parses text while
 * refusing repeated keys. Errors travel as plain texts, an empty one meaning success, and a scalar
 * reader writes its output only once the value has passed its checks. The record templates build
 * on this: a FieldReader checks the outer shape, then for each declared field finds the entry, has
 * it read and keeps the first error, after which the remaining fields are skipped.
 */
#include "store/store/records/record_json.hpp"

#include <limits>

namespace doskel::store {

namespace {

// Words the kind for error texts. Signed and unsigned integers share one name, since the
// difference lies only in how the library stores them.
std::string kind_name(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null:
      return "null";
    case ojson::value_t::boolean:
      return "a boolean";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
      return "an integer";
    case ojson::value_t::number_float:
      return "a floating-point number";
    case ojson::value_t::string:
      return "a string";
    case ojson::value_t::array:
      return "an array";
    case ojson::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// A SAX pass that refuses an object repeating one of its keys, at any depth.
struct DuplicateKeyCheck : nlohmann::json_sax<ojson> {
  // The keys seen so far, one list for each open object, the innermost last. Arrays add no list.
  // `{"a":{"a":1}}` passes, because the inner `a` goes into its own list.
  std::vector<std::vector<std::string>> keys;
  std::string error;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    for (const auto& seen : keys.back())
      if (seen == k) {
        error = "duplicate field `" + k + "`";
        // Returning false stops the parse, so `error` keeps the first repeated key.
        return false;
      }
    keys.back().push_back(k);
    return true;
  }
  bool end_object() override {
    // Back to the enclosing object, whose own keys must still be checked against later ones.
    keys.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
};

}  // namespace

std::string invalid_type(const ojson& v, std::string_view expected) {
  return "invalid type: " + kind_name(v) + ", expected " + std::string(expected);
}

std::string read_scalar(const ojson& v, std::int64_t& out) {
  // The library's is_number_integer is true for unsigned values too, so these are kept out here
  // and get their range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Checked before the cast: 9223372036854775808 is one too many and would turn negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return "invalid value: integer " + std::to_string(u) + ", expected a signed 64-bit integer";
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return invalid_type(v, "a signed 64-bit integer");
}

std::string read_scalar(const ojson& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  // Reached only by integers stored as signed: a 5 is taken, a -5 refused.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return "invalid value: integer " + std::to_string(n) + ", expected an unsigned 64-bit integer";
    out = static_cast<std::uint64_t>(n);
    return {};
  }
  return invalid_type(v, "an unsigned 64-bit integer");
}

std::string read_scalar(const ojson& v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  // Goes through the 64-bit reader, so -1 is reported as not being an unsigned 64-bit integer,
  // while 4294967296 passes there and fails the 32-bit check below.
  if (auto e = read_scalar(v, wide); !e.empty()) return e;
  if (wide > std::numeric_limits<std::uint32_t>::max())
    return "invalid value: integer " + std::to_string(wide) + ", expected an unsigned 32-bit integer";
  out = static_cast<std::uint32_t>(wide);
  return {};
}

std::string read_scalar(const ojson& v, float& out) {
  if (!v.is_number()) return invalid_type(v, "a number");
  // Integers are taken as well; the narrowing may round.
  out = static_cast<float>(v.get<double>());
  return {};
}

std::string read_scalar(const ojson& v, double& out) {
  // A server writes a number that is none (NaN) as null; it reads back as one.
  if (v.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  if (!v.is_number()) return invalid_type(v, "a number");
  out = v.get<double>();
  return {};
}

std::string read_scalar(const ojson& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

std::string read_scalar(const ojson& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

std::string read_scalar(const ojson& v, ojson& out) {
  // Takes any kind of value, null included, as a copy.
  out = v;
  return {};
}

std::string read_scalar(const ojson& v, char32_t& out) {
  if (!v.is_string()) return invalid_type(v, "a character");
  const auto& s = v.get_ref<const std::string&>();
  std::u32string chars;
  // Decode strictly: the JSON library already holds valid UTF-8.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length, and its remaining bits start the code point. For 0xC3 0xA9
    // the length is 2 and the start 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
    std::size_t len = c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
    char32_t cp = len == 1 ? c : (len == 2 ? (c & 0x1F) : (len == 3 ? (c & 0x0F) : (c & 0x07)));
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    chars.push_back(cp);
    i += len;
  }
  // Counts code points, not bytes: an empty string fails, and so does a letter followed by a
  // separate combining accent.
  if (chars.size() != 1) return "invalid value: string \"" + s + "\", expected a character";
  out = chars[0];
  return {};
}

std::string duplicate_key_error(const ojson& object, std::string_view key) {
  std::size_t seen = 0;
  for (const auto& [name, value] : object.items())
    if (name == key && ++seen > 1) return "duplicate field `" + std::string(key) + "`";
  return {};
}

std::string encode_char(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes hold 4, 6 and 6 bits: 0x20AC becomes 0xE2 0x82 0xAC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A wrong shape is not thrown but kept in `error_`: each take then does nothing and finish returns
// the error. The reader refers to `v` without copying it, so `v` must outlive it.
FieldReader::FieldReader(const ojson& v, std::string_view record, std::size_t min_len, std::size_t max_len,
                         Form form)
    : v_(v) {
  const bool array_ok = form != Form::object;
  const bool object_ok = form != Form::array;
  if (v.is_object() && object_ok) return;
  if (v.is_array() && array_ok) {
    // Only arrays have their length checked, as their fields go by position. A PromptCost of one
    // element reports "an array of 2 to 3 elements"; in an object, take looks at each missing key
    // by its presence rule.
    if (v.size() < min_len || v.size() > max_len) {
      error_ =
          "invalid length " + std::to_string(v.size()) + ", expected " +
          (min_len == max_len ? "an array of " + std::to_string(min_len)
                              : "an array of " + std::to_string(min_len) + " to " + std::to_string(max_len)) +
          " elements for " + std::string(record);
    }
    return;
  }
  error_ = invalid_type(
      v, std::string(record) + (object_ok ? (array_ok ? " (object or array)" : " (object)") : " (array)"));
}

// Null means either that the entry is absent or that its key is repeated; only `error_` tells them
// apart, which is why take tests it again after this call.
const ojson* FieldReader::find(const char* key) {
  if (v_.is_object()) {
    // One pass finds the entry and a second one.
    const std::string_view wanted(key);
    const ojson* found = nullptr;
    for (const auto& [name, value] : v_.get_ref<const ojson::object_t&>()) {
      // The scan goes on after the first match, as a repeat may come later.
      if (name != wanted) continue;
      if (found) {
        error_ = duplicate_key_error(v_, wanted);
        return nullptr;
      }
      found = &value;
    }
    return found;
  }
  // take raises `index_` once for each field, so the declared order gives the position. With a
  // PromptCost of two elements, `model` looks at index 2 and counts as absent.
  return index_ < v_.size() ? &v_[index_] : nullptr;
}

void FieldReader::set_error(const char* key, std::string e) {
  // Nested records add their keys from the inside out: a bad `ms` within a thread's costs ends in
  // "at `ms` at `costs`".
  if (!e.empty()) error_ = e + " at `" + key + "`";
}

// Reads the text twice: the first pass builds nothing and only looks for repeated keys and syntax
// errors, the second builds the value.
ReadResult<ojson> parse_without_duplicate_keys(std::string_view text) {
  DuplicateKeyCheck check;
  // The last argument makes the pass strict: text left over after the value is an error.
  bool ok = ojson::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::unexpected(check.error.empty() ? std::string("unreadable JSON") : check.error);
  // With exceptions turned off, a failure comes back as a discarded value, which is tested next.
  auto value = ojson::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("unreadable JSON"));
  return value;
}

}  // namespace doskel::store
