/*
 * Wraps a program in the HTML page that carries it, reads it back out, and works out the program
 * that a new call leaves. Writing and reading are inverse steps that both rely on is_escape_point
 * to place the backslash, so they have to change together. Space around a program is not kept,
 * since both directions trim it.
 */
#include "core/openui/openui_page.hpp"

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core {

namespace {

// `at` must not exceed the text's size, or the unsigned subtraction wraps; `lower` must already be
// in lower case.
bool starts_nocase(std::string_view text, std::size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k)
    if (ascii_lower(text[at + k]) != lower[k]) return false;
  return true;
}

// Quotes stay as they are because the title is written as element text, not as an attribute value.
std::string escape_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// A "<" followed by backslashes (none or more) and "/script" or "!--": a
// close tag or a comment opener once its backslashes are taken away. The
// escape adds one backslash after each such "<" and the unescape takes one
// away, so a program that already holds "<\!--" comes back unchanged.
bool is_escape_point(std::string_view program, std::size_t at) {
  if (program[at] != '<') return false;
  std::size_t rest = at + 1;
  while (rest < program.size() && program[rest] == '\\') ++rest;
  // `rest` may equal the size here; substr then gives an empty view and nothing matches.
  return starts_nocase(program, rest, "/script") || program.substr(rest, 3) == "!--";
}

std::string escape_program(std::string_view program) {
  std::string out;
  out.reserve(program.size());
  for (std::size_t i = 0; i < program.size(); ++i) {
    out += program[i];
    // The test looks at the input, not at `out`, so added backslashes are not counted: "</script"
    // becomes "<\/script", and "<\/script" becomes "<\\/script".
    if (is_escape_point(program, i)) out += '\\';
  }
  return out;
}

std::string unescape_program(std::string_view program) {
  std::string out;
  out.reserve(program.size());
  for (std::size_t i = 0; i < program.size(); ++i) {
    // Only the first backslash is dropped; any others are copied by the following rounds, so
    // "<\\!--" returns to "<\!--".
    if (is_escape_point(program, i) && i + 1 < program.size() && program[i + 1] == '\\') {
      out += '<';
      ++i;  // one backslash
      continue;
    }
    out += program[i];
  }
  return out;
}

std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

}  // namespace

std::string openui_page_html(std::string_view title, std::string_view program) {
  std::string page = "<!doctype html>\n<html><head><title>";
  page += escape_title(title);
  page += "</title></head>\n<body>\n";
  page += kOpenUiScriptTag;
  page += '\n';
  page += escape_program(trim(program));
  page += "\n</script>\n</body></html>\n";
  return page;
}

// The empty program still gets its script element, so reading this page back gives an empty string
// rather than none.
std::string openui_stream_page(std::string_view title) {
  std::string page = openui_page_html(title, "");
  std::size_t head = page.find("<head>");
  if (head != std::string::npos) page.insert(head + 6, R"(<meta name="openui-stream">)");
  return page;
}

std::optional<std::string> openui_program_from_page(std::string_view html) {
  std::size_t tag = html.find(kOpenUiScriptTag);
  if (tag == std::string_view::npos) return std::nullopt;
  std::size_t start = tag + kOpenUiScriptTag.size();
  // Escaping leaves no "</script" inside the program, so the first match is the element's real
  // end.
  std::size_t close = html.find("</script>", start);
  if (close == std::string_view::npos) return std::nullopt;
  return unescape_program(trim(html.substr(start, close - start)));
}

Result<std::string> apply_openui_patch(std::string_view code, bool patch,
                                       const std::optional<std::string>& on_screen) {
  std::string_view trimmed = trim(code);
  // Blank code is refused before `patch` is looked at, so an empty patch is an error even with a
  // program on screen.
  if (trimmed.empty()) return fail("Missing `code`.");
  if (!patch) return std::string(trimmed);
  if (!on_screen)
    return fail("There is no OpenUI app on screen to patch. Send the whole program with `patch: false`.");
  // Stripping the old program's trailing space leaves a single line break at the seam: "a\n\n"
  // patched with " b" gives "a\nb".
  std::string_view old = *on_screen;
  while (!old.empty() && ascii_is_space(old.back())) old.remove_suffix(1);
  std::string program(old);
  program += '\n';
  program += trimmed;
  return program;
}

}  // namespace doskel::core
