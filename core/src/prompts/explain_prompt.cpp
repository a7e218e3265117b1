/*
 * Writes the two texts used to have an app's code explained: the instructions, and a listing of
 * its HTML. The instructions ask for line ranges, which works because the listing puts a number
 * before each line.
 */
#include "core/prompts/explain_prompt.hpp"

#include <string>

#include "base/text/utf8.hpp"
#include "core/text/truncate.hpp"

namespace doskel::core::prompts {
namespace {

// Limits the HTML before numbering, so the numbers, padding and surrounding text come on top of
// it.
constexpr std::size_t kListingBytes = 60'000;
constexpr std::size_t kNumberWidth = 5;

}  // namespace

std::string compose_explain_prompt(std::optional<std::string_view> code) {
  // A missing code and one of only white space both fall back to "en".
  std::string_view language = code ? trim_unicode_space(*code) : std::string_view();
  if (language.empty()) language = "en";
  return "You explain the code of a small web app to the person who made it, who may not be a programmer. "
         "Write in the language with the code \"" +
         std::string(language) +
         "\". Start with two or three sentences on how the app works "
         "as a whole. Then go through the app's parts in the order they appear, one short paragraph each: "
         "begin the paragraph with the lines it covers in bold, written like \"**Lines 12–40**\", then say "
         "what that part does and why. Put names of functions, elements and settings in backticks. Write "
         "plain paragraphs only: no headings, lists, tables or code blocks. Keep the whole explanation under "
         "600 words.";
}

std::string compose_app_listing(std::string_view title, std::string_view request, std::string_view html) {
  const std::string cut = truncate_with_note(html, kListingBytes);
  std::string out = "App: \"" + std::string(title) + "\", made from the request \"" + std::string(request) +
                    "\".\n\nIts HTML, each line numbered:\n\n```\n";
  std::size_t number = 1;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = cut.find('\n', start);
    const std::string_view line =
        std::string_view(cut).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string digits = std::to_string(number++);
    // Right-aligns the number: 12 gets three spaces. From six digits on nothing is added, and the
    // test keeps the unsigned subtraction from wrapping around.
    if (digits.size() < kNumberWidth) out.append(kNumberWidth - digits.size(), ' ');
    out += digits;
    out += "  ";
    out += line;
    out += '\n';
    // Checked after the line is written, so a last line without a newline is kept. Text ending in
    // a newline gets one more numbered, empty line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += "```";
  return out;
}

}  // namespace doskel::core::prompts
