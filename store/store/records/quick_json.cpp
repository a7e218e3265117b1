/*
 * Parses JSON text by recursive descent in a single pass, with one cursor that moves forward
 * through the input. Each read method starts at the cursor, leaves it just past what it took and
 * answers false on the first problem; the false passes up through all callers, and the half-built
 * value is dropped. Members and items wait on two stacks shared by all nesting levels until their
 * container closes and its size is known. Strings are handed over as views that last only until
 * the next string is read, so callers copy them at once.
 */
#include "store/store/records/quick_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/text/utf8.hpp"

namespace doskel::store {
namespace {

using ojson = nlohmann::ordered_json;

// The grammar and the value rules are the general parser's: strings hold
// valid UTF-8 and no control byte, an integer without a sign is unsigned,
// with one signed, a number with a fraction or an exponent a double.
class QuickJsonReader {
 public:
  QuickJsonReader(std::string_view text, std::size_t depth_limit)
      : at_(text.data()), end_(text.data() + text.size()), depth_limit_(depth_limit) {}

  // Anything but white space after the value gives none, as in `1 2`; so does empty text, since
  // read_value needs at least one byte.
  std::optional<ojson> read() {
    ojson value;
    skip_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (at_ != end_) return std::nullopt;
    return value;
  }

 private:
  // The next unread byte; it may equal `end_`, so it is compared with `end_` before being read.
  // Both point into the caller's text, which must outlive the reader.
  const char* at_;
  const char* end_;
  std::size_t depth_limit_;
  // The members and items read so far of the objects and arrays still open,
  // the innermost last: each is built once its end shows its size.
  std::vector<std::pair<std::string, ojson>> members_;
  std::vector<ojson> items_;
  // One buffer for all decoded strings, so that its capacity is reused; each string that needs
  // decoding overwrites it.
  std::string decoded_;

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool take_word(std::string_view word) {
    // The length is checked first, so that the view never reaches past the end of the input.
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  // `depth`: the objects and arrays around the value.
  bool read_value(ojson& out, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        // The outermost container has depth 1: a limit of 0 still lets a bare number or string
        // through but refuses any object or array.
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        std::string_view text;
        if (!read_string(text)) return false;
        out = text;
        return true;
      }
      case 't':
        // Set before the word is checked; a wrong word fails the whole read, so the early value is
        // never seen.
        out = true;
        return take_word("true");
      case 'f':
        out = false;
        return take_word("false");
      case 'n':
        out = nullptr;
        return take_word("null");
      default:
        return read_number(out);
    }
  }

  bool read_object(ojson& out, std::size_t depth) {
    if (depth > depth_limit_) return false;
    ++at_;
    // Marks where this object's members begin on the shared stack. In `{"a":1,"b":{"c":2}}` the
    // inner object starts with `a` waiting, so its `first` is 1; it takes `c` and cuts the stack
    // back to 1. Then `b` is pushed, and the outer object, with `first` 0, takes both.
    const std::size_t first = members_.size();
    skip_space();
    if (!take('}')) {
      while (true) {
        std::string_view key_text;
        // Also reached after a comma, so `{"a":1,}` fails here: a key must follow.
        if (at_ == end_ || *at_ != '"' || !read_string(key_text)) return false;
        // Copied before the value is read, because a string in the value may overwrite the buffer
        // that `key_text` views.
        std::string key(key_text);
        skip_space();
        if (!take(':')) return false;
        skip_space();
        ojson value;
        if (!read_value(value, depth)) return false;
        members_.emplace_back(std::move(key), std::move(value));
        skip_space();
        if (take('}')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    out = ojson::object();
    // Appended as they came: a key given twice stays twice.
    auto& entries = static_cast<ojson::object_t::Container&>(out.get_ref<ojson::object_t&>());
    entries.reserve(members_.size() - first);
    for (auto it = members_.begin() + static_cast<std::ptrdiff_t>(first); it != members_.end(); ++it)
      entries.emplace_back(std::move(it->first), std::move(it->second));
    // Removes just this object's moved-out entries; those below `first` belong to objects still
    // open. The stack keeps its capacity for the next object.
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end());
    return true;
  }

  bool read_array(ojson& out, std::size_t depth) {
    // Checked before going deeper, which bounds the recursion and so the call stack.
    if (depth > depth_limit_) return false;
    ++at_;
    // The same scheme as in read_object, on the stack of items.
    const std::size_t first = items_.size();
    skip_space();
    if (!take(']')) {
      while (true) {
        ojson value;
        // After a comma a value must follow: in `[1,]` the `]` goes to read_number, which refuses
        // it.
        if (!read_value(value, depth)) return false;
        items_.push_back(std::move(value));
        skip_space();
        if (take(']')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    out = ojson::array();
    auto& items = out.get_ref<ojson::array_t&>();
    items.reserve(items_.size() - first);
    for (auto it = items_.begin() + static_cast<std::ptrdiff_t>(first); it != items_.end(); ++it)
      items.push_back(std::move(*it));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first), items_.end());
    return true;
  }

  // `text` shows the string in the input, or in `decoded_` when it had
  // escapes or bytes past ASCII; it holds until the next string is read.
  bool read_string(std::string_view& text) {
    // Skips the opening quote, which the caller has already seen.
    ++at_;
    const char* start = at_;
    // Most strings are plain ASCII without escapes: they are taken as they are.
    while (at_ != end_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        text = std::string_view(start, static_cast<std::size_t>(at_ - start));
        ++at_;
        return true;
      }
      // A control byte also leaves the fast loop; the loop below then refuses it.
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++at_;
    }
    std::string& out = decoded_;
    // Keeps the plain bytes already passed, so that decoding goes on from the cursor instead of
    // starting over.
    out.assign(start, at_);
    while (at_ != end_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        text = out;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
      } else {
        // A run of bytes past ASCII holds whole sequences when the text is
        // valid UTF-8, as no sequence has an ASCII byte.
        const char* run = at_;
        while (at_ != end_ && static_cast<unsigned char>(*at_) >= 0x80) ++at_;
        const std::string_view bytes(run, static_cast<std::size_t>(at_ - run));
        if (!is_valid_utf8(bytes)) return false;
        out += bytes;
      }
    }
    // The input ended before the closing quote.
    return false;
  }

  // Reads four hex digits as 0 to 65535, or gives -1 when there are fewer or one is no hex digit.
  // `00e9` gives 14 * 16 + 9 = 233.
  int read_hex4() {
    if (end_ - at_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      int digit = 0;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // Starts on the backslash and appends the decoded character to `out` as UTF-8.
  bool read_escape(std::string& out) {
    ++at_;
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const int first = read_hex4();
    // A low surrogate cannot come first, as it has no character of its own.
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
    std::uint32_t code = static_cast<std::uint32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      // A high surrogate pairs with the low one that must follow.
      if (!take('\\') || !take('u')) return false;
      const int second = read_hex4();
      // The -1 of a failed read_hex4 lies below 0xDC00, so it is refused here too.
      if (second < 0xDC00 || second > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // The lead byte takes the high bits and each following byte six more: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  // Needs at least one digit, so `1.`, `1e` and a lone `-` all fail.
  bool take_digits() {
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return true;
  }

  bool read_number(ojson& out) {
    const char* start = at_;
    const bool negative = take('-');
    const char* digits = at_;
    // In `01` the number ends after the 0, and the caller then finds a 1 where only a comma, a
    // closing bracket or the end may stand.
    if (take('0')) {
      // A leading zero stands alone; what follows it is for the grammar.
    } else if (!take_digits()) {
      return false;
    }
    const char* digits_end = at_;
    bool integer = true;
    if (take('.')) {
      integer = false;
      if (!take_digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integer = false;
      ++at_;
      // Takes at most one sign; in `1e+-5` the second one makes take_digits fail.
      if (!take('+')) take('-');
      if (!take_digits()) return false;
    }
    if (integer) {
      std::uint64_t magnitude = 0;
      for (const char* p = digits; p != digits_end; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, so that the product cannot wrap. The largest value ends in
        // ...1615: after ...161 a 5 still passes, as (max - 5) / 10 is ...161, but a 6 gives
        // ...160 and is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
      }
      if (!negative) {
        out = magnitude;
        return true;
      }
      // 2^63, the magnitude of the smallest signed value. It does not fit a positive int64, so
      // that case is set directly instead of being negated.
      constexpr auto kMostNegative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (magnitude > kMostNegative) return false;
      out = magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
      return true;
    }
    // Correctly rounded, as the general parser's strtod is.
    double value = 0;
    const auto [end, error] = std::from_chars(start, at_, value);
    // The conversion must use the whole number, sign included; one beyond the double's range, such
    // as `1e400`, gives an error and so none.
    if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
    out = value;
    return true;
  }
};

}  // namespace

// The result owns copies of its strings, so it may outlive `text`.
std::optional<ojson> read_json_quickly(std::string_view text, std::size_t depth_limit) {
  return QuickJsonReader(text, depth_limit).read();
}

}  // namespace doskel::store
