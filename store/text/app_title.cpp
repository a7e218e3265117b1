/*
 * Reduces free text to a one-line title and picks the first usable one of three sources. Each
 * candidate passes through the same reduction before it is tested, so a title made only of blanks,
 * quotes or markup falls through to the page and then to the request chain.
 */
#include "store/text/app_title.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "base/text/ascii.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::store {

// One line of at most 80 characters: the text before any "<", its first
// line, words joined by single spaces, quotes and blanks trimmed.
std::string one_line_title(std::string_view text) {
  text = text.substr(0, text.find('<'));
  text = text.substr(0, text.find_first_of("\r\n"));
  std::string joined;
  std::string word;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    // Ill-formed UTF-8 gives a negative c, which is not tested as white space: its raw bytes stay
    // in the word.
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!word.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
      }
      continue;
    }
    word.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  if (!word.empty()) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::size_t b = joined.find_first_not_of(" \"'");
  if (b == std::string::npos) return {};
  std::size_t e = joined.find_last_not_of(" \"'");
  std::string title = joined.substr(b, e - b + 1);
  const auto* t = reinterpret_cast<const uint8_t*>(title.data());
  int32_t len = static_cast<int32_t>(title.size());
  int32_t at = 0;
  // Steps over whole code points, so the cut never splits a character; a title of exactly 80 gets
  // no ellipsis.
  for (int count = 0; count < 80 && at < len; ++count) U8_FWD_1(t, at, len);
  if (at < len) return title.substr(0, static_cast<std::size_t>(at)) + "\xE2\x80\xA6";
  return title;
}

namespace {

// Only `hay` is lowered, so `needle` must already be lower case.
std::size_t find_ascii_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      same = ascii_lower(hay[i + k]) == needle[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string app_display_title(std::string_view title, std::string_view html, std::string_view chain) {
  if (auto t = one_line_title(title); !t.empty()) return t;
  // 7 is the length of "<title>". The closing tag needs no search, since one_line_title stops at
  // the next "<": "<TITLE>Notes</title>" gives "Notes".
  if (auto at = find_ascii_nocase(html, "<title>"); at != std::string_view::npos)
    if (auto t = one_line_title(html.substr(at + 7)); !t.empty()) return t;
  return one_line_title(chain_first_request(chain));
}

}  // namespace doskel::store
