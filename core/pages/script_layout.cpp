#include "core/pages/script_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "core/pages/source_text.hpp"

namespace doskel::core {
namespace {

enum class Tok : std::uint8_t { Space, Newline, Word, String, BlockComment, LineComment, Regex, Punct };

struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
  Tok kind = Tok::Space;
};

// The tokens of a script. They follow each other without gaps, so each is
// its start and kind alone: five bytes where a script of one-byte tokens
// has one token a byte. Room for one token a byte is reserved up front; only
// the part used is ever touched, and it never moves while growing.
class Tokens {
 public:
  explicit Tokens(std::string_view s) : size_(s.size()) {
    starts_.reserve(s.size());
    kinds_.reserve(s.size());
  }
  void push_back(const Token& t) {
    starts_.push_back(static_cast<std::uint32_t>(t.start));
    kinds_.push_back(t.kind);
  }
  std::size_t size() const { return starts_.size(); }
  Tok kind(std::size_t k) const { return kinds_[k]; }
  std::size_t start(std::size_t k) const { return starts_[k]; }
  std::size_t end(std::size_t k) const { return k + 1 < starts_.size() ? starts_[k + 1] : size_; }

 private:
  std::size_t size_;
  std::vector<std::uint32_t> starts_;
  std::vector<Tok> kinds_;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Longest first, so the first match is the longest.
constexpr std::array<std::string_view, 33> kPunctuators = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=",
    "=>",   "==",  "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",
    "+=",   "-=",  "*=",  "/=",  "%=",  "&=",  "|=",  "^=",  "**",  "<<",  ">>"};

constexpr std::array<std::string_view, 14> kBeforeRegex = {"in",     "of",     "do",     "new",       "void",
                                                           "case",   "else",   "throw",  "yield",     "await",
                                                           "return", "typeof", "delete", "instanceof"};

constexpr std::array<std::string_view, 40> kInfix = {
    "=",  "==",  "===", "!=",  "!==",  "<",  "<=", ">",  ">=",  "+",   "-",    "*",  "/",  "%",
    "**", "&&",  "||",  "??",  "&",    "|",  "^",  "<<", ">>",  ">>>", "+=",   "-=", "*=", "/=",
    "%=", "**=", "&&=", "||=", "?\?=", "&=", "|=", "^=", "<<=", ">>=", ">>>=", "=>"};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& table, std::string_view text) {
  return std::ranges::find(table, text) != table.end();
}

bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_' ||
         c == '#' || c == '\\' || u >= 128;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_inline_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Where regular expressions that start on one line end. Each scan would
// otherwise run to the line's end again for every "/" of a long line that
// never closes one; instead one right-to-left pass per line answers every
// start on it.
class RegexEnds {
 public:
  explicit RegexEnds(std::string_view s) : s_(s) {}

  // Just past the regular expression whose "/" is at `at`, or kNone when a
  // line break or the end comes before its closing slash.
  std::size_t end(std::size_t at) {
    if (at < start_ || at >= stop_) scan_line(at);
    const auto found =
        std::ranges::lower_bound(closes_, at + 1, {}, &std::pair<std::size_t, std::size_t>::first);
    if (found == closes_.end() || found->first != at + 1 || found->second == kNone) return kNone;
    std::size_t j = found->second + 1;
    while (j < s_.size() && is_letter(s_[j])) ++j;
    return j;
  }

 private:
  // For each position after a "/" from `at` to the line's end: the closing
  // slash a scan from there, outside brackets, reaches.
  void scan_line(std::size_t at) {
    start_ = at;
    stop_ = at + 1;
    while (stop_ < s_.size() && s_[stop_] != '\n' && s_[stop_] != '\r') ++stop_;
    closes_.clear();
    // The answers at p + 1 and p + 2, outside and inside square brackets.
    std::size_t plain1 = kNone, plain2 = kNone, class1 = kNone, class2 = kNone;
    for (std::size_t p = stop_; p-- > at + 1;) {
      const char c = s_[p];
      const bool escape = c == '\\';
      const std::size_t plain = escape     ? (p + 1 < stop_ ? plain2 : kNone)
                                : c == '[' ? class1
                                : c == '/' ? p
                                           : plain1;
      const std::size_t in_class = escape ? (p + 1 < stop_ ? class2 : kNone) : c == ']' ? plain1 : class1;
      if (s_[p - 1] == '/') closes_.emplace_back(p, plain);
      plain2 = plain1;
      class2 = class1;
      plain1 = plain;
      class1 = in_class;
    }
    std::ranges::reverse(closes_);
  }

  std::string_view s_;
  std::size_t start_ = 1, stop_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> closes_;
};

std::size_t number_end(std::string_view s, std::size_t at) {
  const bool hex = s.substr(at, 2) == "0x" || s.substr(at, 2) == "0X";
  std::size_t j = at;
  while (j < s.size()) {
    const char c = s[j];
    if (is_word_byte(c) || c == '.' ||
        ((c == '+' || c == '-') && !hex && j > at && (s[j - 1] == 'e' || s[j - 1] == 'E')))
      ++j;
    else
      break;
  }
  return j;
}

std::size_t punct_end(std::string_view s, std::size_t at) {
  const std::string_view rest = s.substr(at);
  for (const std::string_view p : kPunctuators) {
    if (!rest.starts_with(p)) continue;
    if (p == "?." && rest.size() > 2 && is_digit(rest[2])) break;
    return at + p.size();
  }
  return at + 1;
}

Tokens tokenize(std::string_view s) {
  Tokens tokens(s);
  RegexEnds regex_ends(s);
  Tok last_kind = Tok::Space;  // of the last significant token; Space: none yet
  std::string_view last_text;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    Token t{i, i + 1, Tok::Punct};
    if (is_inline_space(c) || (c == '\r' && next != '\n')) {
      std::size_t j = i;
      while (j < s.size() &&
             (is_inline_space(s[j]) || (s[j] == '\r' && (j + 1 >= s.size() || s[j + 1] != '\n'))))
        ++j;
      t = {i, j, Tok::Space};
    } else if (c == '\n') {
      t = {i, i + 1, Tok::Newline};
    } else if (c == '\r') {
      t = {i, i + 2, Tok::Newline};
    } else if (c == '"' || c == '\'') {
      t = {i, quoted_end(s, i), Tok::String};
    } else if (c == '`') {
      t = {i, template_literal_end(s, i), Tok::String};
    } else if (c == '/' && next == '*') {
      const std::size_t close = s.find("*/", i + 2);
      t = {i, close == std::string_view::npos ? s.size() : close + 2, Tok::BlockComment};
    } else if (c == '/' && next == '/') {
      std::size_t end = s.find('\n', i);
      if (end == std::string_view::npos)
        end = s.size();
      else if (s[end - 1] == '\r')
        --end;
      t = {i, end, Tok::LineComment};
    } else if (c == '/' && (last_kind == Tok::Space ||
                            (last_kind == Tok::Punct && last_text != ")" && last_text != "]") ||
                            (last_kind == Tok::Word && member(kBeforeRegex, last_text)))) {
      const std::size_t end = regex_ends.end(i);
      t = end == kNone ? Token{i, punct_end(s, i), Tok::Punct} : Token{i, end, Tok::Regex};
    } else if (is_digit(c) || (c == '.' && is_digit(next))) {
      t = {i, number_end(s, i), Tok::Word};
    } else if (is_word_byte(c)) {
      std::size_t j = i;
      while (j < s.size() && is_word_byte(s[j])) ++j;
      t = {i, j, Tok::Word};
    } else {
      t = {i, punct_end(s, i), Tok::Punct};
    }
    if (t.kind == Tok::Word || t.kind == Tok::String || t.kind == Tok::Regex || t.kind == Tok::Punct) {
      last_kind = t.kind;
      last_text = s.substr(t.start, t.end - t.start);
    }
    tokens.push_back(t);
    i = t.end;
  }
  return tokens;
}

bool is_significant(Tok kind) {
  return kind == Tok::Word || kind == Tok::String || kind == Tok::Regex || kind == Tok::Punct;
}

// What the layout knows about each bracket pair before it starts.
struct Brackets {
  std::vector<std::size_t> partner;  // kNone when unmatched or not a bracket
  std::vector<bool> expanded;        // braces only, by opening token
  std::vector<bool> object;          // braces only, by opening token
};

class ScriptLayout {
 public:
  ScriptLayout(std::string_view script, Tokens tokens, std::string_view indent, std::size_t max_bytes,
               LayoutLines& lines)
      : s_(script), t_(std::move(tokens)), indent_(indent), max_bytes_(max_bytes), out_(lines) {}

  // Lines go out as they are made; blank ones wait until a line with text
  // follows, so none lead or trail.
  void run() {
    match_brackets();
    for (std::size_t k = 0; k < t_.size() && bytes_ <= max_bytes_; ++k) place(k);
    if (!cur_.empty()) end_line();
  }

 private:
  struct Open {
    std::size_t token;
    char kind;
    std::size_t depth;
    int conditionals = 0;
    bool in_object = false;  // the innermost braces are an object literal
  };

  std::string_view text(std::size_t k) const { return s_.substr(t_.start(k), t_.end(k) - t_.start(k)); }
  Tok kind_of(std::size_t k) const { return t_.kind(k); }
  // The first token after `k` that is significant, or not white space.
  std::size_t next_sig(std::size_t k) const {
    for (std::size_t j = k + 1; j < t_.size(); ++j)
      if (is_significant(t_.kind(j))) return j;
    return kNone;
  }
  std::size_t next_solid(std::size_t k) const {
    for (std::size_t j = k + 1; j < t_.size(); ++j)
      if (t_.kind(j) != Tok::Space) return j;
    return kNone;
  }

  void emit(std::size_t depth, std::string_view text) {
    if (text.empty()) {
      if (any_line_) ++blank_lines_;
      return;
    }
    for (; blank_lines_ > 0 && bytes_ <= max_bytes_; --blank_lines_) {
      out_.add({}, 0, {});
      ++bytes_;
    }
    if (bytes_ > max_bytes_) return;
    any_line_ = true;
    out_.add(indent_, 2 * depth, text);
    bytes_ += indent_.size() + 2 * depth + text.size() + 1;
  }
  bool is_punct(std::size_t k, std::string_view p) const {
    return k != kNone && t_.kind(k) == Tok::Punct && text(k) == p;
  }
  bool is_word(std::size_t k, std::string_view w) const {
    return k != kNone && t_.kind(k) == Tok::Word && text(k) == w;
  }

  void match_brackets() {
    const std::size_t n = t_.size();
    partner_.assign(n, kNoPartner);
    open_depth_.assign(n, 0);
    expanded_.assign(n, false);
    object_.assign(n, false);
    // Running sums of the bytes and line breaks before each token; each
    // open bracket keeps those just after it, so a pair's content is a
    // difference of the two.
    struct Opened {
      std::size_t token, bytes, breaks;
    };
    std::vector<Opened> stack;
    std::size_t bytes = 0, breaks = 0;
    std::size_t prev_sig = kNone;
    for (std::size_t k = 0; k < n; ++k) {
      const Tok kind = t_.kind(k);
      const std::size_t bytes_before = bytes, breaks_before = breaks;
      bytes += kind == Tok::Space || kind == Tok::Newline ? 0 : t_.end(k) - t_.start(k);
      breaks += kind == Tok::Newline || kind == Tok::LineComment || is_punct(k, ";") ? 1 : 0;
      if (kind == Tok::Punct) {
        const std::string_view p = text(k);
        if (p == "(" || p == "[" || p == "{") {
          stack.push_back({k, bytes, breaks});
          if (p == "{" && prev_sig != kNone) {
            const std::string_view b = text(prev_sig);
            object_[k] = (t_.kind(prev_sig) == Tok::Punct &&
                          (b == "(" || b == "," || b == ":" || b == "=" || b == "?" || b == "[" ||
                           b == "||" || b == "&&" || b == "??")) ||
                         is_word(prev_sig, "return");
          }
        } else if (p == ")" || p == "]" || p == "}") {
          const std::string_view want = p == ")" ? "(" : p == "]" ? "[" : "{";
          const std::size_t floor = stack.size() > kBracketSearch ? stack.size() - kBracketSearch : 0;
          for (std::size_t at = stack.size(); at-- > floor;) {
            if (text(stack[at].token) != want) continue;
            const std::size_t o = stack[at].token;
            partner_[o] = static_cast<std::uint32_t>(k);
            partner_[k] = static_cast<std::uint32_t>(o);
            if (p == "}")
              expanded_[o] =
                  breaks_before - stack[at].breaks > 0 || bytes_before - stack[at].bytes > kBraceLineBytes;
            stack.resize(at);
            break;
          }
        }
      }
      if (is_significant(kind)) prev_sig = k;
    }
  }

  void end_line() {
    while (!cur_.empty() && is_ascii_space(cur_.back())) cur_.pop_back();
    emit(cur_depth_, cur_);
    last_line_blank_ = cur_.empty();
    any_pushed_ = true;
    cur_.clear();
  }

  bool ends_operand(std::size_t k, std::string_view before) const {
    if (k == kNone) return false;
    switch (t_.kind(k)) {
      case Tok::Word:
        return !member(kBeforeRegex, text(k));
      case Tok::String:
      case Tok::Regex:
        return true;
      case Tok::Punct: {
        const std::string_view p = text(k);
        if (p == "}") return before != "+" && before != "-";
        return p == "++" || p == "--" || p == ")" || p == "]";
      }
      default:
        return false;
    }
  }

  int& conditionals() { return stack_.empty() ? top_conditionals_ : stack_.back().conditionals; }

  void place(std::size_t k) {
    const Tok kind = t_.kind(k);
    if (kind == Tok::Space) {
      if (!pending_ && !cur_.empty()) cur_ += text(k);
      return;
    }
    if (kind == Tok::Newline) {
      pending_ = false;
      if (!cur_.empty())
        end_line();
      else if (any_pushed_ && !last_line_blank_) {
        emit(0, {});
        last_line_blank_ = true;
      }
      return;
    }
    if (pending_) {
      if (kind == Tok::LineComment && !cur_.empty()) {
        cur_ += ' ';
        cur_ += text(k);
        prev_ = k;
        prev_asks_after_ = false;
        return;
      }
      if (!cur_.empty()) end_line();
      pending_ = false;
    }
    const std::string_view tx = text(k);
    const bool punct = kind == Tok::Punct;
    const std::size_t partner = partner_[k] == kNoPartner ? kNone : partner_[k];
    const bool closer = punct && (tx == ")" || tx == "]" || tx == "}");
    if (punct && tx == "}" && partner != kNone && expanded_[partner] && !cur_.empty()) end_line();
    if (cur_.empty()) {
      if (closer && partner != kNone)
        cur_depth_ = open_depth_[partner];
      else
        cur_depth_ = stack_.empty() ? 0 : std::min(stack_.back().depth + 1, kMaxScriptDepth);
    }

    // What this token asks of the space before and after it.
    bool before = false, after = false;
    const std::size_t prev = prev_;
    const bool after_paren = is_punct(prev, ")");
    if (punct) {
      if (tx == "," || tx == ";") {
        after = true;
        if (tx == ";") conditionals() = 0;
      } else if (tx == "?") {
        if (ends_operand(prev, tx)) {
          before = after = true;
          ++conditionals();
        }
      } else if (tx == ":") {
        if (conditionals() > 0) {
          before = after = true;
          --conditionals();
        } else {
          after = !stack_.empty() && stack_.back().in_object;
        }
      } else if (tx == "{") {
        before = prev != kNone && (t_.kind(prev) == Tok::Word || t_.kind(prev) == Tok::String || after_paren);
        after = !(partner != kNone && expanded_[k]);
      } else if (tx == "}") {
        before = partner != kNone && !expanded_[partner] && next_solid(partner) != k;
      } else if (member(kInfix, tx) && ends_operand(prev, tx)) {
        before = after = true;
      }
    } else if (kind == Tok::Word) {
      static constexpr std::array<std::string_view, 10> kSpaceAfter = {
          "if", "do", "for", "try", "with", "else", "catch", "while", "switch", "finally"};
      after = member(kSpaceAfter, tx);
      before = after_paren ||
               (is_punct(prev, "}") && (tx == "else" || tx == "catch" || tx == "finally" || tx == "while"));
    } else if (kind == Tok::String || kind == Tok::Regex || kind == Tok::LineComment) {
      before = after_paren;
    }
    const bool never_before =
        punct && (tx == ")" || tx == "]" || tx == "," || tx == ";" || tx == "." || tx == "?.");
    const bool never_after_prev =
        prev != kNone && t_.kind(prev) == Tok::Punct &&
        (is_punct(prev, "...") || is_punct(prev, "?.") || is_punct(prev, "!") || is_punct(prev, "(") ||
         is_punct(prev, ".") || is_punct(prev, "[") || is_punct(prev, "~"));
    if (!cur_.empty() && !is_ascii_space(cur_.back()) && (prev_asks_after_ || before) && !never_before &&
        !never_after_prev)
      cur_ += ' ';
    cur_ += tx;

    if (punct && (tx == "(" || tx == "[" || tx == "{")) {
      const bool in_object = tx == "{" ? object_[k] : !stack_.empty() && stack_.back().in_object;
      stack_.push_back({k, tx[0], cur_depth_, 0, in_object});
      open_depth_[k] = static_cast<std::uint8_t>(cur_depth_);
    } else if (closer && partner != kNone) {
      while (!stack_.empty()) {
        const std::size_t top = stack_.back().token;
        stack_.pop_back();
        if (top == partner) break;
      }
    }
    prev_ = k;
    prev_asks_after_ = after;

    // Breaks taken once the next real token arrives.
    if (punct && tx == "{" && partner != kNone && expanded_[k]) {
      pending_ = true;
    } else if (punct && tx == ";") {
      if ((stack_.empty() || stack_.back().kind == '{') && !is_word(next_sig(k), "else")) pending_ = true;
    } else if (punct && tx == "}" && !(partner != kNone && object_[partner])) {
      const std::size_t n = next_solid(k);
      bool stays = n == kNone;
      if (!stays) {
        const Tok nk = t_.kind(n);
        const std::string_view w = text(n);
        stays = nk == Tok::Newline || nk == Tok::LineComment || nk == Tok::Punct || nk == Tok::String ||
                nk == Tok::Regex ||
                (nk == Tok::Word && (w == "else" || w == "catch" || w == "finally" || w == "while" ||
                                     w == "in" || w == "of" || w == "instanceof"));
      }
      pending_ = !stays;
    } else if (punct && tx == "," && !stack_.empty() && stack_.back().kind == '{' &&
               object_[stack_.back().token] && partner_[stack_.back().token] != kNoPartner &&
               expanded_[stack_.back().token]) {
      pending_ = true;
    }
  }

  static constexpr std::uint32_t kNoPartner = static_cast<std::uint32_t>(-1);

  std::string_view s_;
  Tokens t_;
  std::string_view indent_;
  std::size_t max_bytes_;
  LayoutLines& out_;
  std::size_t bytes_ = 0;
  bool any_line_ = false;
  std::size_t blank_lines_ = 0;
  bool any_pushed_ = false;
  bool last_line_blank_ = false;
  std::vector<std::uint32_t> partner_;
  std::vector<bool> expanded_, object_;
  // Indents stop at kMaxScriptDepth, which a byte holds.
  std::vector<std::uint8_t> open_depth_;
  std::vector<Open> stack_;
  int top_conditionals_ = 0;
  std::string cur_;
  std::size_t cur_depth_ = 0;
  bool pending_ = false;
  std::size_t prev_ = kNone;
  bool prev_asks_after_ = false;
};

}  // namespace

std::size_t template_literal_end(std::string_view text, std::size_t at, int depth) {
  for (std::size_t i = at + 1; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '`') return i + 1;
    if (c != '$' || i + 1 >= text.size() || text[i + 1] != '{') {
      ++i;
      continue;
    }
    i += 2;
    for (int braces = 1; i < text.size() && braces > 0;) {
      const char d = text[i];
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (d == '"' || d == '\'') {
        i = quoted_end(text, i);
      } else if (d == '`' && depth + 1 < kMaxTemplateDepth) {
        i = template_literal_end(text, i, depth + 1);
      } else if (d == '/' && next == '*') {
        const std::size_t close = text.find("*/", i + 2);
        i = close == std::string_view::npos ? text.size() : close + 2;
      } else if (d == '/' && next == '/') {
        const std::size_t close = text.find('\n', i);
        i = close == std::string_view::npos ? text.size() : close;
      } else {
        if (d == '{') ++braces;
        if (d == '}') --braces;
        ++i;
      }
    }
  }
  return text.size();
}

void AppendedLines::add(std::string_view indent, std::size_t spaces, std::string_view text) {
  if (!text.empty()) {
    out_.append(indent);
    out_.append(spaces, ' ');
    out_.append(text);
  }
  out_.push_back('\n');
}

void CollectedLayoutLines::add(std::string_view indent, std::size_t spaces, std::string_view text) {
  if (text.empty()) {
    lines.emplace_back();
    return;
  }
  std::string& line = lines.emplace_back(indent);
  line.append(spaces, ' ');
  line.append(text);
}

void reindent_script(std::string_view script, std::string_view indent, std::size_t max_bytes,
                     LayoutLines& lines) {
  // Token starts are kept in 32 bits.
  if (script.size() >= std::numeric_limits<std::uint32_t>::max())
    return keep_script_lines(script, indent, max_bytes, lines);
  ScriptLayout(script, tokenize(script), indent, max_bytes, lines).run();
}

std::vector<std::string> reindent_script(std::string_view script, std::string_view indent,
                                         std::size_t max_bytes) {
  CollectedLayoutLines lines;
  reindent_script(script, indent, max_bytes, lines);
  return std::move(lines.lines);
}

std::size_t common_indent(const std::vector<std::string_view>& lines) {
  std::size_t best = kNone;
  for (const std::string_view line : lines) {
    if (trim_ascii(line).empty()) continue;
    std::size_t n = 0;
    while (n < line.size() && is_ascii_space(line[n])) ++n;
    best = std::min(best, n);
  }
  return best == kNone ? 0 : best;
}

void keep_script_lines(std::string_view script, std::string_view indent, std::size_t max_bytes,
                       LayoutLines& out) {
  // The lines are walked over the text itself, from the first that is not
  // blank to the last.
  const auto blank = [](std::string_view line) { return trim_ascii(line).empty(); };
  std::size_t first = kNone, last = 0;
  for (std::size_t at = 0; at <= script.size();) {
    const std::size_t lf = std::min(script.find('\n', at), script.size());
    if (!blank(script.substr(at, lf - at))) {
      if (first == kNone) first = at;
      last = lf;
    }
    at = lf + 1;
  }
  if (first == kNone) return;
  const std::string_view kept = script.substr(first, last - first);
  std::size_t cut = kNone;
  for (std::size_t at = 0; at <= kept.size();) {
    const std::size_t lf = std::min(kept.find('\n', at), kept.size());
    const std::string_view line = kept.substr(at, lf - at);
    if (!blank(line)) {
      std::size_t n = 0;
      while (n < line.size() && is_ascii_space(line[n])) ++n;
      cut = std::min(cut, n);
    }
    at = lf + 1;
  }
  if (cut == kNone) cut = 0;
  std::size_t bytes = 0;
  for (std::size_t at = 0; at <= kept.size() && bytes <= max_bytes;) {
    const std::size_t lf = std::min(kept.find('\n', at), kept.size());
    std::string_view line = kept.substr(at, lf - at);
    at = lf + 1;
    if (blank(line)) {
      ++bytes;
      out.add({}, 0, {});
      continue;
    }
    line.remove_prefix(cut);
    while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
    out.add(indent, 0, line);
    bytes += indent.size() + line.size() + 1;
  }
}

std::vector<std::string> keep_script_lines(std::string_view script, std::string_view indent,
                                           std::size_t max_bytes) {
  CollectedLayoutLines lines;
  keep_script_lines(script, indent, max_bytes, lines);
  return std::move(lines.lines);
}

}  // namespace doskel::core
