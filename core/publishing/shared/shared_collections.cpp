#include "core/publishing/shared/shared_collections.hpp"

#include <array>
#include <map>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/appfile/app_file.hpp"

namespace doskel::core::publishing {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kNotValid = "The doskel-shared block is not valid: ";
constexpr std::array<std::string_view, 3> kWrites = {"owner", "visitors", "members"};
constexpr std::array<std::string_view, 3> kReads = {"public", "private", "members"};

// The block's text as written, or none (steps of finding it in order).
std::optional<std::string_view> find_shared_block(std::string_view html) {
  const std::string lower = ascii_lower(html);
  constexpr std::array<std::string_view, 3> kSpellings = {R"(id="doskel-shared")", "id='doskel-shared'",
                                                          "id=doskel-shared"};
  std::size_t at = std::string::npos;
  std::size_t length = 0;
  for (const std::string_view spelling : kSpellings) {
    at = lower.find(spelling);
    if (at != std::string::npos) {
      length = spelling.size();
      break;
    }
  }
  if (at == std::string::npos) return std::nullopt;
  const std::size_t script = lower.rfind("<script", at);
  if (script == std::string::npos) return std::nullopt;
  if (const std::size_t close = lower.find('>', script); close < at) return std::nullopt;
  const std::size_t tag_end = lower.find('>', at + length);
  if (tag_end == std::string::npos) return std::nullopt;
  const std::size_t end = lower.find("</script", tag_end + 1);
  if (end == std::string::npos) return std::nullopt;
  return html.substr(tag_end + 1, end - tag_end - 1);
}

struct DeclarationFault {
  std::string message;
};

// A reader of exactly the declaration's shape, so that every fault (a
// repeated field, which a DOM would silently fold, included) names the
// place where it stands.
class DeclarationReader {
 public:
  explicit DeclarationReader(std::string_view text) : text_(text) {}

  // Collections by name; a name given twice keeps its last declaration.
  std::optional<std::map<std::string, Declared>> read() {
    std::map<std::string, Declared> collections;
    skip_space();
    if (!expect_object("a map of collections")) return std::nullopt;
    skip_space();
    if (!take('}')) {
      while (true) {
        skip_space();
        std::string name;
        if (!read_key(name)) return std::nullopt;
        skip_space();
        Declared declared;
        if (!read_declared(declared)) return std::nullopt;
        collections[std::move(name)] = std::move(declared);
        skip_space();
        if (take(',')) continue;
        if (take('}')) break;
        return fault_here(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
      }
    }
    skip_space();
    if (!at_end()) return fault_here("trailing characters");
    return collections;
  }

  const std::string& fault() const { return fault_; }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void skip_space() {
    while (!at_end() && json_is_space(text_[pos_])) ++pos_;
  }

  std::string place(std::size_t offset) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if (byte == '\n') {
        ++line;
        column = 1;
      } else if ((byte & 0xC0) != 0x80) {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  std::nullopt_t fault_at(std::size_t offset, std::string what) {
    if (fault_.empty()) fault_ = std::move(what) + place(offset);
    return std::nullopt;
  }
  std::nullopt_t fault_here(std::string what) { return fault_at(pos_, std::move(what)); }
  bool fail_at(std::size_t offset, std::string what) {
    fault_at(offset, std::move(what));
    return false;
  }

  // What stands at the cursor, for "invalid type" faults.
  std::string kind_here() const {
    switch (peek()) {
      case '{':
        return "map";
      case '[':
        return "sequence";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "boolean";
      case 'n':
        return "null";
      default:
        return (peek() == '-' || (peek() >= '0' && peek() <= '9')) ? "number" : "";
    }
  }
  bool invalid_type(std::string_view expected) {
    if (at_end()) return fail_at(pos_, "EOF while parsing a value");
    const std::string kind = kind_here();
    if (kind.empty()) return fail_at(pos_, "expected value");
    return fail_at(pos_, "invalid type: " + kind + ", expected " + std::string(expected));
  }
  bool expect_object(std::string_view expected) {
    if (take('{')) return true;
    return invalid_type(expected);
  }

  bool read_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail_at(pos_, "expected value");
    pos_ += word.size();
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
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
  }
  bool read_hex4(std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || at_end()) return fail_at(pos_, "invalid escape");
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }
  // A JSON string at the cursor (its opening quote already seen).
  bool read_string(std::string& out) {
    ++pos_;
    while (true) {
      if (at_end()) return fail_at(pos_, "EOF while parsing a string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail_at(pos_, "control character in a string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      const std::size_t escape = pos_++;
      switch (const char e = at_end() ? '\0' : text_[pos_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!read_hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail_at(escape, "lone leading surrogate");
            pos_ += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_at(escape, "lone leading surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail_at(escape, "lone trailing surrogate");
          }
          append_utf8(out, code);
          break;
        }
        default:
          return fail_at(escape, "invalid escape");
      }
    }
  }

  bool read_key(std::string& name) {
    if (peek() != '"' || at_end())
      return fail_at(pos_, at_end() ? "EOF while parsing an object" : "key must be a string");
    if (!read_string(name)) return false;
    skip_space();
    if (!take(':')) return fail_at(pos_, at_end() ? "EOF while parsing an object" : "expected `:`");
    return true;
  }

  bool read_choice(std::optional<std::string>& out, const std::array<std::string_view, 3>& allowed) {
    if (peek() == 'n') return read_literal("null");
    if (peek() != '"') return invalid_type("a string");
    const std::size_t start = pos_;
    std::string value;
    if (!read_string(value)) return false;
    for (const std::string_view known : allowed)
      if (value == known) {
        out = std::move(value);
        return true;
      }
    return fail_at(start, "unknown variant `" + utf8_lossy(value) + "`, expected one of `" +
                              std::string(allowed[0]) + "`, `" + std::string(allowed[1]) + "`, `" +
                              std::string(allowed[2]) + "`");
  }

  bool read_count(std::optional<std::uint32_t>& out) {
    if (peek() == 'n') return read_literal("null");
    const std::size_t start = pos_;
    const bool negative = take('-');
    if (!(peek() >= '0' && peek() <= '9') || at_end())
      return negative ? fail_at(pos_, "invalid number") : invalid_type("u32");
    const std::size_t digits = pos_;
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const std::size_t digits_end = pos_;
    bool fractional = false;
    if (take('.')) {
      if (!(peek() >= '0' && peek() <= '9') || at_end()) return fail_at(pos_, "invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      fractional = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9') || at_end()) return fail_at(pos_, "invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      fractional = true;
    }
    const std::string written(text_.substr(start, pos_ - start));
    if (fractional) return fail_at(start, "invalid type: floating point `" + written + "`, expected u32");
    std::uint64_t value = 0;
    bool too_big = false;
    for (std::size_t i = digits; i < digits_end; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(text_[i] - '0');
      if (value > 0xFFFFFFFFull) too_big = true;
      if (too_big) break;
    }
    if ((negative && value != 0) || too_big)
      return fail_at(start, "invalid value: integer `" + written + "`, expected u32");
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  bool read_declared(Declared& declared) {
    if (!expect_object("a collection's declaration")) return false;
    std::array<bool, 4> seen{};
    skip_space();
    if (take('}')) return true;
    while (true) {
      skip_space();
      const std::size_t key_at = pos_;
      std::string field;
      if (!read_key(field)) return false;
      static constexpr std::array<std::string_view, 4> kFields = {"write", "read", "perVisitor", "max"};
      std::size_t index = kFields.size();
      for (std::size_t k = 0; k < kFields.size(); ++k)
        if (field == kFields[k]) index = k;
      if (index == kFields.size())
        return fail_at(key_at, "unknown field `" + utf8_lossy(field) +
                                   "`, expected one of `write`, `read`, `perVisitor`, `max`");
      if (seen[index]) return fail_at(key_at, "duplicate field `" + field + "`");
      seen[index] = true;
      skip_space();
      const bool read = index == 0   ? read_choice(declared.write, kWrites)
                        : index == 1 ? read_choice(declared.read, kReads)
                        : index == 2 ? read_count(declared.per_visitor)
                                     : read_count(declared.max);
      if (!read) return false;
      skip_space();
      if (take(',')) continue;
      if (take('}')) return true;
      return fail_at(pos_, at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string fault_;
};

bool is_collection_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (const char c : name)
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_' && c != '-')
      return false;
  return true;
}

ojson shared_fault(std::string message) { return ojson{{"error", std::move(message)}}; }

std::string quote_collection(std::string_view name) { return "\u201C" + utf8_lossy(name) + "\u201D"; }

}  // namespace

std::optional<ojson> parse_shared_collections(std::string_view text) {
  const appfile::AppFile file = appfile::parse_app_file(text);
  const std::optional<std::string_view> block = find_shared_block(file.html);
  if (!block) return std::nullopt;

  DeclarationReader reader(*block);
  const auto collections = reader.read();
  if (!collections) return shared_fault(std::string(kNotValid) + reader.fault());
  if (collections->empty()) return shared_fault("The doskel-shared block names no collections.");
  if (collections->size() > kMaxSharedCollections)
    return shared_fault("A page can have up to " + std::to_string(kMaxSharedCollections) +
                        " shared collections.");

  ojson filled = ojson::object();
  for (const auto& [name, declared] : *collections) {
    if (!is_collection_name(name))
      return shared_fault(quote_collection(name) +
                          " is not a collection name: use letters, digits, _ and - (up to 40).");
    const std::string write = declared.write.value_or("visitors");
    const std::string read = declared.read.value_or(write == "owner" ? "public" : "private");
    if (read == "members" && write == "visitors")
      return shared_fault(quote_collection(name) + ": visitors cannot write what only members read.");
    const std::uint32_t per_visitor = declared.per_visitor.value_or(10);
    if (per_visitor < 1 || per_visitor > kMaxPerVisitor)
      return shared_fault("perVisitor of " + quote_collection(name) + " must be 1 to " +
                          std::to_string(kMaxPerVisitor) + ".");
    const std::uint32_t max = declared.max.value_or(500);
    if (max < 1 || max > kMaxCollectionRecords)
      return shared_fault("max of " + quote_collection(name) + " must be 1 to " +
                          std::to_string(kMaxCollectionRecords) + ".");
    filled[name] = ojson{{"write", write}, {"read", read}, {"perVisitor", per_visitor}, {"max", max}};
  }
  return ojson{{"collections", std::move(filled)}};
}

}  // namespace doskel::core::publishing
