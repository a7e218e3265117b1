/*
 * Builds plain strings and keeps no state between calls. The system prompt splices the language
 * code into a fixed text that asks for bold line ranges, and those ranges refer to the numbers the
 * listing puts before the lines of HTML. The listing cuts the HTML first and numbers it
 * afterwards, so the numbers run from 1 over the text that is really sent.
 */
#include "core/prompts/explain_prompt.hpp"

#include <string>

#include "base/text/utf8.hpp"
#include "core/text/truncate.hpp"

namespace doskel::core::prompts {
namespace {

constexpr std::size_t kListingBytes = 60'000;
constexpr std::size_t kNumberWidth = 5;

}  // namespace

std::string compose_explain_prompt(std::optional<std::string_view> code) {
  std::string_view language = code ? trim_unicode_space(*code) : std::string_view();
  if (language.empty()) language = "en";
  return "You explain the code of a small web app to the person who made it, who may not be a programmer. "
         "Write in the language whose code is \"" +
         std::string(language) +
         "\". Start with two or three sentences on how the app works as a whole. Then walk through its parts "
         "in the order they appear, one short paragraph each, starting with the lines it covers in bold, "
         "like "
         "**Lines 12–40**, followed by what that part does and why. Name functions, elements and settings "
         "in `backticks`. Plain paragraphs only: no headings, no lists, no tables, no code blocks. Keep it "
         "under 600 words.";
}

std::string compose_app_listing(std::string_view title, std::string_view request, std::string_view html) {
  const std::string cut = truncate_with_note(html, kListingBytes);
  std::string out = "App: \"" + std::string(title) + "\", made from the request \"" + std::string(request) +
                    "\".\n\nIts HTML, each line numbered:\n\n```\n";
  // Only a size hint: the extra quarter covers the seven bytes put before a line when lines
  // average 28 bytes, and shorter lines just make the string grow.
  out.reserve(out.size() + cut.size() + cut.size() / 4 + 16);
  std::size_t number = 1;
  std::size_t start = 0;
  // A line ends at a line feed (with a carriage return before it); the
  // text after the last line feed is a line only when it is not empty, but
  // an empty page is one empty line.
  while (start < cut.size() || number == 1) {
    const std::size_t end = cut.find('\n', start);
    std::string_view line =
        std::string_view(cut).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string digits = std::to_string(number++);
    if (digits.size() < kNumberWidth) out.append(kNumberWidth - digits.size(), ' ');
    out += digits;
    out += "  ";
    out += line;
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += "```";
  return out;
}

}  // namespace doskel::core::prompts
