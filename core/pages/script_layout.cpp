/*
 * Re-indents a script, or keeps its lines and only shifts them to a new indent. reindent_script
 * reads the text twice with a Tokenizer: read_ahead records a bit for every opening bracket,
 * closing brace and semicolon, then ScriptLayout places the tokens and looks those bits up by
 * running counts. Both readings must therefore yield the same tokens and pair brackets by the same
 * rule, or the counts drift apart. Finished lines go to a LayoutLines sink, which either appends
 * them to one string within a size limit or collects them.
 */
#include "core/pages/script_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "base/text/ascii.hpp"
#include "core/pages/source_text.hpp"

namespace doskel::core {
namespace {

// Word also covers numbers, String covers whole template literals, and Punct takes whatever no
// other kind claims, so every byte of a script belongs to some token.
enum class Tok : std::uint8_t { Space, Newline, Word, String, BlockComment, LineComment, Regex, Punct };

// The half-open range [start, end) of the script, so the text is looked up and not copied.
struct Token {
  std::size_t start = 0;
  std::size_t end = 0;
  Tok kind = Tok::Space;
};

// The largest value of the type, so std::min against a real offset or count picks the real one.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Longest first, so the first match is the longest.
constexpr std::array<std::string_view, 33> kPunctuators = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=",
    "=>",   "==",  "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",
    "+=",   "-=",  "*=",  "/=",  "%=",  "&=",  "|=",  "^=",  "**",  "<<",  ">>"};

// Words that leave an operand still to come. After them "/" may start a regular expression, and
// prev_ends_operand takes a sign as unary, so "return -1" gets no space after the minus.
constexpr std::array<std::string_view, 14> kBeforeRegex = {"in",     "of",     "do",     "new",       "void",
                                                           "case",   "else",   "throw",  "yield",     "await",
                                                           "return", "typeof", "delete", "instanceof"};

// Operators spaced on both sides when an operand comes before them. "?" and ":" are absent because
// their spacing depends on the count of open conditionals. The backslash in "?\?=" keeps the
// literal from spelling a trigraph.
constexpr std::array<std::string_view, 40> kInfix = {
    "=",  "==",  "===", "!=",  "!==",  "<",  "<=", ">",  ">=",  "+",   "-",    "*",  "/",  "%",
    "**", "&&",  "||",  "??",  "&",    "|",  "^",  "<<", ">>",  ">>>", "+=",   "-=", "*=", "/=",
    "%=", "**=", "&&=", "||=", "?\?=", "&=", "|=", "^=", "<<=", ">>=", ">>>=", "=>"};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& table, std::string_view text) {
  return std::ranges::find(table, text) != table.end();
}

// Bytes from 128 up count as word bytes, so a UTF-8 sequence is never split between tokens.
bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_' ||
         c == '#' || c == '\\' || u >= 128;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Leaves out the carriage return: whether that is a space or half a line break depends on the next
// byte, which Tokenizer::next checks.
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
    // A "/" that is the last byte of its line has no entry at all, hence the check on the position
    // found.
    if (found == closes_.end() || found->first != at + 1 || found->second == kNone) return kNone;
    // Takes in the flags, as in "/a/gi".
    std::size_t j = found->second + 1;
    while (j < s_.size() && is_letter(s_[j])) ++j;
    return j;
  }

 private:
  // For each position after a "/" from `at` to the line's end: the closing
  // slash a scan from there, outside brackets, reaches.
  void scan_line(std::size_t at) {
    // Only slashes from `at` on are recorded, which is enough for a reader that moves forward; a
    // query before start_ scans again.
    start_ = at;
    stop_ = at + 1;
    while (stop_ < s_.size() && s_[stop_] != '\n' && s_[stop_] != '\r') ++stop_;
    closes_.clear();
    // The answers at p + 1 and p + 2, outside and inside square brackets.
    std::size_t plain1 = kNone, plain2 = kNone, class1 = kNone, class2 = kNone;
    // Each step derives the answer at p from those at p + 1 and p + 2. In "/a[/]b/g" the slash at
    // 3 lies in brackets, so the answer at 1 is the slash at 6, and end(0) gives 8, past the flag.
    for (std::size_t p = stop_; p-- > at + 1;) {
      const char c = s_[p];
      const bool escape = c == '\\';
      // An escape skips the byte after it, so it takes the answer from p + 2; with nothing left on
      // the line to escape, no closing slash is reached. "[" switches to the answer inside
      // brackets.
      const std::size_t plain = escape     ? (p + 1 < stop_ ? plain2 : kNone)
                                : c == '[' ? class1
                                : c == '/' ? p
                                           : plain1;
      // Inside brackets a slash closes nothing, and only "]" leads back to the answers outside.
      const std::size_t in_class = escape ? (p + 1 < stop_ ? class2 : kNone) : c == ']' ? plain1 : class1;
      if (s_[p - 1] == '/') closes_.emplace_back(p, plain);
      plain2 = plain1;
      class2 = class1;
      plain1 = plain;
      class1 = in_class;
    }
    // The pass added positions from right to left, but the binary search in end() needs them
    // ascending.
    std::ranges::reverse(closes_);
  }

  std::string_view s_;
  // An empty range, so the first query scans its line whatever position it asks for.
  std::size_t start_ = 1, stop_ = 0;
  // The position after a "/", paired with the slash that closes from there, or kNone.
  std::vector<std::pair<std::size_t, std::size_t>> closes_;
};

// Lenient: it takes every word byte and dot, so suffixes and malformed numbers stay whole. A sign
// is taken just after an "e" unless the number is hexadecimal: "1e-5" is one token, while "0xe-5"
// ends before the minus.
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

// Answers at least one byte past `at`, even for a byte in no table, so the tokenizer moves on.
std::size_t punct_end(std::string_view s, std::size_t at) {
  const std::string_view rest = s.substr(at);
  for (const std::string_view p : kPunctuators) {
    if (!rest.starts_with(p)) continue;
    // In "a?.5:1" the "?" starts a conditional and ".5" is a number, so only the "?" is taken.
    if (p == "?." && rest.size() > 2 && is_digit(rest[2])) break;
    return at + p.size();
  }
  return at + 1;
}

// Reads a script's tokens one at a time. The tokens are never held: the
// layout reads the script twice, first for what it must know ahead about
// each bracket, then to place the tokens, and the same reading gives the
// same tokens both times.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s), regex_ends_(s) {}
  bool done() const { return i_ >= s_.size(); }
  // Call only while done() is false, since it reads the byte at i_ unchecked.
  Token next() {
    const std::string_view s = s_;
    const std::size_t i = i_;
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    Token t{i, i + 1, Tok::Punct};
    // A carriage return without a line feed after it is treated as inline space; with one, the two
    // form a single Newline.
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
      // The whole literal, holes included, is one token, so its line breaks and spacing come
      // through unchanged.
      t = {i, template_literal_end(s, i), Tok::String};
    } else if (c == '/' && next == '*') {
      const std::size_t close = s.find("*/", i + 2);
      // An unclosed comment takes the rest of the script.
      t = {i, close == std::string_view::npos ? s.size() : close + 2, Tok::BlockComment};
    } else if (c == '/' && next == '/') {
      // The line break stays outside the comment, carriage return included, so the next token is a
      // complete Newline.
      std::size_t end = s.find('\n', i);
      if (end == std::string_view::npos)
        end = s.size();
      else if (s[end - 1] == '\r')
        --end;
      t = {i, end, Tok::LineComment};
    } else if (c == '/' && (last_kind_ == Tok::Space ||
                            (last_kind_ == Tok::Punct && last_text_ != ")" && last_text_ != "]") ||
                            (last_kind_ == Tok::Word && member(kBeforeRegex, last_text_)))) {
      // Reached where a regular expression may stand: at the start, after punctuation other than
      // ")" and "]", or after a word such as "return". If no slash closes it on this line, it is
      // read as an operator after all.
      const std::size_t end = regex_ends_.end(i);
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
      last_kind_ = t.kind;
      last_text_ = s.substr(t.start, t.end - t.start);
    }
    i_ = t.end;
    return t;
  }

 private:
  std::string_view s_;
  RegexEnds regex_ends_;
  std::size_t i_ = 0;
  Tok last_kind_ = Tok::Space;  // of the last significant token; Space: none yet
  std::string_view last_text_;
};

bool is_significant(Tok kind) {
  return kind == Tok::Word || kind == Tok::String || kind == Tok::Regex || kind == Tok::Punct;
}

bool is_opener(std::string_view p) { return p == "(" || p == "[" || p == "{"; }
bool is_closer(std::string_view p) { return p == ")" || p == "]" || p == "}"; }
char opener_of(std::string_view closer) { return closer == ")" ? '(' : closer == "]" ? '[' : '{'; }

// What the layout must know before it reaches a token, read in a first
// pass: a bit per opening bracket, closing brace or semicolon, by its count
// among its kind. Only the brackets still open are held beside, so a script
// of short lines costs no memory by its length.
struct Ahead {
  // Stays false for a bracket that is not a brace and for a brace that is never closed.
  std::vector<bool> expanded;   // by opening bracket; braces whose pair breaks onto lines
  std::vector<bool> object;     // by opening bracket; braces that are an object literal
  std::vector<bool> stays;      // by closing brace; what follows stays on its line
  std::vector<bool> else_next;  // by semicolon; the next significant token is "else"
};

// Whether what follows a "}" stays on its line; `next` is the first token
// after it that is not white space.
bool stays_after_brace(const Token* next, std::string_view s) {
  if (next == nullptr) return true;
  // A line break or line comment counts as staying because it ends the line by itself. So "} else"
  // stays together, while a block's "}" before another statement's first word is followed by a
  // break.
  const Tok nk = next->kind;
  const std::string_view w = s.substr(next->start, next->end - next->start);
  return nk == Tok::Newline || nk == Tok::LineComment || nk == Tok::Punct || nk == Tok::String ||
         nk == Tok::Regex ||
         (nk == Tok::Word && (w == "else" || w == "catch" || w == "finally" || w == "while" || w == "in" ||
                              w == "of" || w == "instanceof"));
}

// The flags are appended in the order the tokens are met. Those for "}" and ";" depend on what
// follows, so they are added late, once a deciding token arrives or the script ends.
Ahead read_ahead(std::string_view s) {
  Ahead ahead;
  // The open brackets, by their count and kind; for braces also the running
  // sums of the bytes and line breaks just after them, so a pair's content
  // is a difference of the two.
  std::vector<std::uint32_t> open;
  // Runs parallel to `open`; `braces` has one entry for each '{' in it. All three must shrink
  // together.
  std::vector<char> open_kind;
  struct BraceSums {
    std::uint32_t bytes, breaks;
  };
  std::vector<BraceSums> braces;
  std::uint32_t openers = 0;
  std::size_t bytes = 0, breaks = 0;
  Tok prev_sig_kind = Tok::Space;  // Space: none yet
  std::string_view prev_sig_text;
  bool awaiting_solid = false, awaiting_sig = false;
  Tokenizer tokens(s);
  while (!tokens.done()) {
    const Token t = tokens.next();
    const Tok kind = t.kind;
    const std::string_view tx = s.substr(t.start, t.end - t.start);
    // A line break or comment settles what follows a "}", whereas the "else" after a semicolon is
    // looked for past both.
    if (awaiting_solid && kind != Tok::Space) {
      ahead.stays.push_back(stays_after_brace(&t, s));
      awaiting_solid = false;
    }
    if (awaiting_sig && is_significant(kind)) {
      ahead.else_next.push_back(kind == Tok::Word && tx == "else");
      awaiting_sig = false;
    }
    // Taken before this token is added, so a closing brace does not count towards its own content.
    const std::size_t bytes_before = bytes, breaks_before = breaks;
    bytes += kind == Tok::Space || kind == Tok::Newline ? 0 : tx.size();
    // Semicolons and line comments count as breaks because the layout ends a line after them.
    // "{a;b}" therefore expands, while "{a:1}" has three bytes and no break and is judged by its
    // length.
    breaks += kind == Tok::Newline || kind == Tok::LineComment || (kind == Tok::Punct && tx == ";") ? 1 : 0;
    if (kind == Tok::Punct) {
      if (is_opener(tx)) {
        open.push_back(openers++);
        open_kind.push_back(tx[0]);
        ahead.expanded.push_back(false);
        bool object = false;
        if (tx == "{") {
          // The sums fit in 32 bits because reindent_script turns longer scripts away.
          braces.push_back({static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(breaks)});
          if (prev_sig_kind != Tok::Space) {
            const std::string_view b = prev_sig_text;
            // After these tokens a value is expected, so the brace starts an object literal. After
            // ")" or "=>", or as the first token, it is taken as a block.
            object =
                (prev_sig_kind == Tok::Punct && (b == "(" || b == "," || b == ":" || b == "=" || b == "?" ||
                                                 b == "[" || b == "||" || b == "&&" || b == "??")) ||
                (prev_sig_kind == Tok::Word && b == "return");
          }
        }
        ahead.object.push_back(object);
      } else if (is_closer(tx)) {
        const char want = opener_of(tx);
        // Limits the search so that many unclosed brackets don't make every closer walk them all.
        // partner_of must use the same limit, or the two readings would pair differently.
        const std::size_t floor = open.size() > kBracketSearch ? open.size() - kBracketSearch : 0;
        for (std::size_t at = open.size(); at-- > floor;) {
          // Openers of another kind are stepped over and dropped with the pair, so in "{(}" the
          // brace still closes. A closer without a partner changes nothing.
          if (open_kind[at] != want) continue;
          // Counts the braces that go away with this pair. For ")" after "{({" that is one, which
          // leaves one entry in both `open` and `braces`.
          const std::size_t closed_braces = static_cast<std::size_t>(
              std::count(open_kind.begin() + static_cast<std::ptrdiff_t>(at), open_kind.end(), '{'));
          if (want == '{') {
            const BraceSums& sums = braces[braces.size() - closed_braces];
            ahead.expanded[open[at]] =
                breaks_before - sums.breaks > 0 || bytes_before - sums.bytes > kBraceLineBytes;
          }
          braces.resize(braces.size() - closed_braces);
          open.resize(at);
          open_kind.resize(at);
          break;
        }
        // Set for an unpaired "}" too, since the second reading uses up an entry for each one.
        if (tx == "}") awaiting_solid = true;
      } else if (tx == ";") {
        awaiting_sig = true;
      }
    }
    if (is_significant(kind)) {
      prev_sig_kind = kind;
      prev_sig_text = tx;
    }
  }
  // The script ended before a deciding token came; these entries keep the lists as long as the
  // counts.
  if (awaiting_solid) ahead.stays.push_back(true);
  if (awaiting_sig) ahead.else_next.push_back(false);
  return ahead;
}

// Builds one line at a time in cur_. A break the layout wants is only noted in pending_ and taken
// at the next token, so a break already in the script or a trailing comment can still come first.
class ScriptLayout {
 public:
  ScriptLayout(std::string_view script, std::string_view indent, std::size_t max_bytes, LayoutLines& lines)
      : s_(script), indent_(indent), max_bytes_(max_bytes), out_(lines) {}

  // Lines go out as they are made; blank ones wait until a line with text
  // follows, so none lead or trail.
  void run() {
    // place() looks up a flag for each bracket and semicolon, so this must be complete before the
    // first token is placed.
    ahead_ = read_ahead(s_);
    Tokenizer tokens(s_);
    // Spaces count in k as well, and work stops once the lines made so far pass the limit.
    for (std::size_t k = 0; !tokens.done() && bytes_ <= max_bytes_; ++k) {
      const Token t = tokens.next();
      place(t, k);
      if (t.kind != Tok::Space) last_solid_ = k;
    }
    // The last line may have no line break to end it.
    if (!cur_.empty()) end_line();
  }

 private:
  // An opening bracket not yet closed. `depth` is the indent of the line it stands on, and
  // `conditionals` counts each "?" directly inside it that still waits for its ":".
  struct Open {
    std::uint32_t token;
    char kind;
    // Indents stop at kMaxScriptDepth, which a byte holds.
    std::uint8_t depth;
    bool in_object;  // the innermost braces are an object literal
    bool expanded;   // braces that break onto lines
    int conditionals = 0;
  };

  std::string_view text(const Token& t) const { return s_.substr(t.start, t.end - t.start); }

  void emit(std::size_t depth, std::string_view text) {
    if (text.empty()) {
      if (any_line_) ++blank_lines_;
      return;
    }
    for (; blank_lines_ > 0 && bytes_ <= max_bytes_; --blank_lines_) {
      out_.add({}, 0, {});
      ++bytes_;
    }
    // The limit is soft: the line that crosses it is written whole, and nothing after it.
    if (bytes_ > max_bytes_) return;
    any_line_ = true;
    out_.add(indent_, 2 * depth, text);
    bytes_ += indent_.size() + 2 * depth + text.size() + 1;
  }
  bool prev_is_punct(std::string_view p) const {
    return has_prev_ && prev_.kind == Tok::Punct && text(prev_) == p;
  }

  // Writes the line at the depth fixed when its first token was placed.
  void end_line() {
    while (!cur_.empty() && ascii_is_space(cur_.back())) cur_.pop_back();
    emit(cur_depth_, cur_);
    last_line_blank_ = cur_.empty();
    any_pushed_ = true;
    cur_.clear();
  }

  // Whether the previous token ends an operand, for `before`.
  bool prev_ends_operand(std::string_view before) const {
    if (!has_prev_) return false;
    switch (prev_.kind) {
      case Tok::Word:
        // Keywords such as "return" or "typeof" want an operand, while names and numbers are one.
        return !member(kBeforeRegex, text(prev_));
      case Tok::String:
      case Tok::Regex:
        return true;
      case Tok::Punct: {
        const std::string_view p = text(prev_);
        // A "}" may end a block or a value, so a sign after it is left as unary and other
        // operators are taken as infix.
        if (p == "}") return before != "+" && before != "-";
        return p == "++" || p == "--" || p == ")" || p == "]";
      }
      default:
        return false;
    }
  }

  // Counted separately for each open bracket, so a ":" inside a nested object does not use up an
  // outer "?".
  int& conditionals() { return stack_.empty() ? top_conditionals_ : stack_.back().conditionals; }

  // The open bracket a closing one pairs with, found as the first reading
  // found it; kNone when it has none.
  std::size_t partner_of(std::string_view closer) const {
    const char want = opener_of(closer);
    // Must match the limit in read_ahead, as the flags rest on its pairs.
    const std::size_t floor = stack_.size() > kBracketSearch ? stack_.size() - kBracketSearch : 0;
    for (std::size_t at = stack_.size(); at-- > floor;)
      if (stack_[at].kind == want) return at;
    return kNone;
  }

  // Places token number `k`. The steps depend on their order: settle the owed break, pair a
  // closer, fix the depth of a new line, add spacing and text, update the stack, and finally note
  // the break this token asks for.
  void place(const Token& t, std::size_t k) {
    const Tok kind = t.kind;
    if (kind == Tok::Space) {
      // Spaces from the script are kept within a line, but dropped at its start and while a break
      // is owed.
      if (!pending_ && !cur_.empty()) cur_ += text(t);
      return;
    }
    if (kind == Tok::Newline) {
      // The script's own break stands in for the owed one, so "a;" followed by a line break does
      // not give an empty line. A run of empty lines shrinks to one.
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
      // Keeps a trailing comment beside its statement, as in "a; // why". The break stays owed.
      if (kind == Tok::LineComment && !cur_.empty()) {
        cur_ += ' ';
        cur_ += text(t);
        prev_ = t;
        has_prev_ = true;
        prev_asks_after_ = false;
        return;
      }
      if (!cur_.empty()) end_line();
      pending_ = false;
    }
    const std::string_view tx = text(t);
    const bool punct = kind == Tok::Punct;
    const bool opener = punct && is_opener(tx);
    const bool closer = punct && is_closer(tx);
    const std::size_t partner = closer ? partner_of(tx) : kNone;
    // Points into stack_, so it must not be read after the push or resize below.
    const Open* pair = partner == kNone ? nullptr : &stack_[partner];
    const std::size_t opener_count = opener ? openers_++ : 0;
    const bool expanded_open = tx == "{" && opener && ahead_.expanded[opener_count];
    const bool brace_closer = closer && tx == "}";
    const bool stays = brace_closer ? ahead_.stays[closing_braces_++] : false;
    // The closing brace of an expanded pair starts its own line.
    if (brace_closer && pair != nullptr && pair->expanded && !cur_.empty()) end_line();
    // A closer lines up with the line that holds its opener; other tokens go one step deeper than
    // the innermost bracket. In "f({" both brackets store depth 0, so the content is at 1 and "})"
    // is back at 0.
    if (cur_.empty()) {
      if (pair != nullptr)
        cur_depth_ = pair->depth;
      else
        cur_depth_ = stack_.empty() ? 0 : std::min<std::size_t>(stack_.back().depth + 1, kMaxScriptDepth);
    }

    // What this token asks of the space before and after it.
    bool before = false, after = false;
    const bool after_paren = prev_is_punct(")");
    bool semicolon_breaks = false;
    if (punct) {
      if (tx == "," || tx == ";") {
        after = true;
        if (tx == ";") {
          // A conditional cannot run past its statement, so leftover counts are dropped.
          conditionals() = 0;
          // Keeps "if (a) b; else c" on one line.
          semicolon_breaks = !ahead_.else_next[semicolons_++];
        }
      } else if (tx == "?") {
        if (prev_ends_operand(tx)) {
          before = after = true;
          ++conditionals();
        }
      } else if (tx == ":") {
        // With a conditional open, the colon is its second half and is spaced on both sides.
        // Otherwise it gets a space after it only in an object literal, as in "a: 1".
        if (conditionals() > 0) {
          before = after = true;
          --conditionals();
        } else {
          after = !stack_.empty() && stack_.back().in_object;
        }
      } else if (tx == "{") {
        before = has_prev_ && (prev_.kind == Tok::Word || prev_.kind == Tok::String || after_paren);
        after = !expanded_open;
      } else if (tx == "}") {
        before = pair != nullptr && !pair->expanded && last_solid_ != pair->token;
      } else if (member(kInfix, tx) && prev_ends_operand(tx)) {
        // Needs an operand before it, so "a-b" becomes "a - b" but the minus in "(-b" stays tight.
        before = after = true;
      }
    } else if (kind == Tok::Word) {
      static constexpr std::array<std::string_view, 10> kSpaceAfter = {
          "if", "do", "for", "try", "with", "else", "catch", "while", "switch", "finally"};
      after = member(kSpaceAfter, tx);
      // Separates a word from a closing parenthesis, turning "if(a)b" into "if (a) b", and joins
      // "}else" as "} else".
      before = after_paren ||
               (prev_is_punct("}") && (tx == "else" || tx == "catch" || tx == "finally" || tx == "while"));
    } else if (kind == Tok::String || kind == Tok::Regex || kind == Tok::LineComment) {
      before = after_paren;
    }
    // These two tests outrank every request for a space, but a space copied from the script stays.
    const bool never_before =
        punct && (tx == ")" || tx == "]" || tx == "," || tx == ";" || tx == "." || tx == "?.");
    const bool never_after_prev = prev_is_punct("...") || prev_is_punct("?.") || prev_is_punct("!") ||
                                  prev_is_punct("(") || prev_is_punct(".") || prev_is_punct("[") ||
                                  prev_is_punct("~");
    if (!cur_.empty() && !ascii_is_space(cur_.back()) && (prev_asks_after_ || before) && !never_before &&
        !never_after_prev)
      cur_ += ' ';
    cur_ += tx;

    const bool closes_object = pair != nullptr && pair->in_object;
    if (opener) {
      const bool in_object =
          tx == "{" ? ahead_.object[opener_count] : !stack_.empty() && stack_.back().in_object;
      stack_.push_back({static_cast<std::uint32_t>(k), tx[0], static_cast<std::uint8_t>(cur_depth_),
                        in_object, expanded_open, 0});
    } else if (pair != nullptr) {
      // Drops the partner and any unclosed brackets above it, as read_ahead does.
      stack_.resize(partner);
    }
    prev_ = t;
    has_prev_ = true;
    prev_asks_after_ = after;

    // Breaks taken once the next real token arrives.
    if (expanded_open) {
      pending_ = true;
    } else if (punct && tx == ";") {
      // Only directly inside braces or outside all brackets, so the semicolons of a "for (;;)"
      // header do not break it.
      if ((stack_.empty() || stack_.back().kind == '{') && semicolon_breaks) pending_ = true;
    } else if (brace_closer && !closes_object) {
      pending_ = !stays;
    } else if (punct && tx == "," && !stack_.empty() && stack_.back().kind == '{' &&
               stack_.back().in_object && stack_.back().expanded) {
      // Puts each property of an expanded object literal on its own line; commas inside nested
      // brackets do not break.
      pending_ = true;
    }
  }

  std::string_view s_;
  std::string_view indent_;
  std::size_t max_bytes_;
  LayoutLines& out_;
  Ahead ahead_;
  // Indexes into the flags of ahead_. Each must advance for every such token, paired or not.
  std::size_t openers_ = 0, closing_braces_ = 0, semicolons_ = 0;
  // Bytes handed out so far, with indents and line feeds.
  std::size_t bytes_ = 0;
  bool any_line_ = false;
  std::size_t blank_lines_ = 0;
  bool any_pushed_ = false;
  bool last_line_blank_ = false;
  std::vector<Open> stack_;
  int top_conditionals_ = 0;
  // The line being built, without its indent.
  std::string cur_;
  std::size_t cur_depth_ = 0;
  bool pending_ = false;
  Token prev_;
  bool has_prev_ = false;
  bool prev_asks_after_ = false;
  std::size_t last_solid_ = kNone;
};

}  // namespace

// Answers the index just past the closing backtick, or the text's end when there is none. For
// "`a${b}`c" that is 7.
std::size_t template_literal_end(std::string_view text, std::size_t at, int depth) {
  for (std::size_t i = at + 1; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      // May step past the end after a final backslash; the loop then stops and the text's end is
      // answered.
      i += 2;
      continue;
    }
    if (c == '`') return i + 1;
    if (c != '$' || i + 1 >= text.size() || text[i + 1] != '{') {
      ++i;
      continue;
    }
    i += 2;
    // Walks a "${" hole to its matching brace. Strings and comments are skipped whole, so braces
    // and backticks inside them do not count. Past the depth limit a backtick is an ordinary byte,
    // which bounds the recursion.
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

// Appends a whole line or nothing. Once one line does not fit, later ones are refused too, even if
// shorter, so the output has no gaps.
void AppendedLines::add(std::string_view indent, std::size_t spaces, std::string_view text) {
  const std::size_t bytes = text.empty() ? 1 : indent.size() + spaces + text.size() + 1;
  // The size is compared first because the subtraction would wrap if the string were already past
  // its limit.
  if (overflowed_ || out_.size() > max_size_ || bytes > max_size_ - out_.size()) {
    overflowed_ = true;
    return;
  }
  if (!text.empty()) {
    out_.append(indent);
    out_.append(spaces, ' ');
    out_.append(text);
  }
  out_.push_back('\n');
}

// Lines are stored without a line feed, and a blank one as an empty string without indent.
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
  ScriptLayout(script, indent, max_bytes, lines).run();
}

std::vector<std::string> reindent_script(std::string_view script, std::string_view indent,
                                         std::size_t max_bytes) {
  CollectedLayoutLines lines;
  reindent_script(script, indent, max_bytes, lines);
  // The move is needed because a member of a local object would otherwise be copied on return.
  return std::move(lines.lines);
}

// Counts leading white space in bytes, so a tab weighs the same as a space. Blank lines are
// ignored, and with nothing else the answer is 0.
std::size_t common_indent(const std::vector<std::string_view>& lines) {
  std::size_t best = kNone;
  for (const std::string_view line : lines) {
    if (trim_ascii_space(line).empty()) continue;
    std::size_t n = 0;
    while (n < line.size() && ascii_is_space(line[n])) ++n;
    best = std::min(best, n);
  }
  return best == kNone ? 0 : best;
}

void keep_script_lines(std::string_view script, std::string_view indent, std::size_t max_bytes,
                       LayoutLines& out) {
  // The lines are walked over the text itself, from the first that is not
  // blank to the last.
  const auto blank = [](std::string_view line) { return trim_ascii_space(line).empty(); };
  std::size_t first = kNone, last = 0;
  // The bound includes the size itself, so the empty piece after a final line feed is visited too;
  // the next start is then past the end.
  for (std::size_t at = 0; at <= script.size();) {
    const std::size_t lf = std::min(script.find('\n', at), script.size());
    if (!blank(script.substr(at, lf - at))) {
      if (first == kNone) first = at;
      // The end of the last line with text, so the blank lines after it fall outside `kept`.
      last = lf;
    }
    at = lf + 1;
  }
  if (first == kNone) return;
  const std::string_view kept = script.substr(first, last - first);
  // Finds the smallest indent of the lines with text, as common_indent does, but without a list of
  // lines.
  std::size_t cut = kNone;
  for (std::size_t at = 0; at <= kept.size();) {
    const std::size_t lf = std::min(kept.find('\n', at), kept.size());
    const std::string_view line = kept.substr(at, lf - at);
    if (!blank(line)) {
      std::size_t n = 0;
      while (n < line.size() && ascii_is_space(line[n])) ++n;
      cut = std::min(cut, n);
    }
    at = lf + 1;
  }
  if (cut == kNone) cut = 0;
  std::size_t bytes = 0;
  // The limit is checked between lines, so the line that crosses it is still written.
  for (std::size_t at = 0; at <= kept.size() && bytes <= max_bytes;) {
    const std::size_t lf = std::min(kept.find('\n', at), kept.size());
    std::string_view line = kept.substr(at, lf - at);
    at = lf + 1;
    if (blank(line)) {
      ++bytes;
      out.add({}, 0, {});
      continue;
    }
    // Within range, because `cut` is at most the leading white space of every line with text. With
    // indents of 4 and 6 it is 4, so the second line keeps 2 after the new indent.
    line.remove_prefix(cut);
    while (!line.empty() && ascii_is_space(line.back())) line.remove_suffix(1);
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
