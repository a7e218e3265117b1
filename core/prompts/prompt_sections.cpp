/*
 * Finishes a composed prompt for the model and supplies the sections that depend on the machine,
 * the person's settings and the clock. The values are gathered first by prompt_placeholder_values;
 * fill_prompt_placeholders then puts them into the composed text and appends environment,
 * language, theme and design system in that order. Language and the last two are left out when
 * they have nothing to say. The result also carries figures about the unfilled prompt, so the
 * source text, the composed text and the final text must be kept apart. A small assistant takes a
 * shorter path with just its own prompt and the language section.
 */
#include "core/prompts/prompt_sections.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/clock.hpp"
#include "base/env/home_dir.hpp"
#include "base/sha256.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::prompts {
namespace {

// The operating system the model writes `run_command` lines for.
constexpr std::string_view kOperatingSystem = "linux";
constexpr std::string_view kShell = "sh";

// `code` is matched exactly, and `name` is inserted into English sentences for the model, which is
// why it also carries the form of address.
struct LanguageRow {
  std::string_view code;
  std::string_view name;
};

// The size is written out: a further row without raising it does not compile, and a missing row
// would leave an entry with an empty code. Codes are whole keys, so "pt-br" does not fall back to
// "pt".
constexpr std::array<LanguageRow, 12> kLanguages = {{
    {"en", "English"},
    {"de", "German (informal: address the user as \"du\")"},
    {"de-formal", "German (formal: address the user as \"Sie\")"},
    {"fr", "French (France: address the user as \"vous\")"},
    {"fr-ca", "French (Canada, Québec usage: address the user as \"vous\")"},
    {"pt",
     "European Portuguese (Portugal, pt-PT spelling and vocabulary: address the user formally, as \"você\" "
     "or "
     "impersonally)"},
    {"pt-informal",
     "European Portuguese (Portugal, pt-PT spelling and vocabulary, informal: address the user as \"tu\")"},
    {"pt-br", "Brazilian Portuguese (pt-BR spelling and vocabulary: address the user as \"você\")"},
    {"nl", "Dutch (informal: address the user as \"je\"/\"jij\")"},
    {"nl-formal", "Dutch (formal: address the user as \"u\")"},
    {"es", "Spanish (neutral, informal: address the user as \"tú\")"},
    {"es-formal", "Spanish (neutral, formal: address the user as \"usted\")"},
}};

// English whatever locale the toolkit set, since the model reads it.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Stands in when the caller gives no system text or a blank one.
constexpr std::string_view kSmallAssistantDefault =
    "You are a helpful assistant embedded in a small tool. Answer directly, without preamble.";

// Its presence in the prompt is taken as the sign that the theme tokens are already explained
// there. It has to match the wording of that explanation character by character, or the long note
// is added as well.
constexpr std::string_view kThemeTokensMarker = "getPropertyValue('--qemo-accent')";

constexpr std::string_view kThemeIntro =
    "The app is shown inside a window with this look. Match it so that the app feels like part of the same "
    "product, unless you build it in one of the user's design systems (see Design systems).";

// For prompts that contain the marker: it points to the explanation instead of repeating it.
constexpr std::string_view kShortThemeNote =
    "The values above are for your reference only; style with the `--qemo-*` tokens as described in Building "
    "the interface.";

// For prompts without the marker, so it has to explain the tokens in full. It contains the marker
// itself, which does no harm as long as the search runs on the text before this note is appended.
constexpr std::string_view kLongThemeNote =
    "The values above are for your reference only. The `--qemo-*` tokens are already defined on `:root` and "
    "are updated live when the user changes the theme or switches between light and dark, so never declare "
    "or "
    "override them and never add your own `prefers-color-scheme` rules. Style everything with "
    "`var(--qemo-bg)`, `var(--qemo-accent)`, `var(--qemo-radius)`, `var(--qemo-border-width)`, "
    "`var(--qemo-shadow)`, `var(--qemo-font)`, `var(--qemo-font-display)` (titles and headings), "
    "`var(--qemo-mono)` and the like, never with a hard-coded colour, font, radius or shadow that a token "
    "covers, and do not invent other palettes or accent colours. Multi-colour graphics take their colours "
    "from "
    "the tokens: read them with getComputedStyle(document.documentElement).getPropertyValue('--qemo-accent') "
    "and the like. Canvas and chart libraries do not follow CSS variables, so redraw them in a handler of "
    "the "
    "window event \"doskel-theme\".";

// Overrides the token rules given elsewhere in the prompt, which it refers to by section title;
// renaming that section means changing this text too.
constexpr std::string_view kDesignSystemIntro =
    "New apps follow this design system unless the user asks for another look. It is all here, so do not "
    "call "
    "`get_design_system` for it. It takes the place of the window's theme and the `--qemo-*` tokens: declare "
    "its colours, fonts, radii and shadows as the page's own CSS custom properties (for example "
    "`--ds-primary`) and style with them. The token rules of Building the interface and of the current theme "
    "apply only to apps built without it, such as when the user asks for the window's look.";

std::string_view trim_end(std::string_view text) {
  // Relies on the trimmed view pointing into `text`: its offset plus its length is where the last
  // visible character ends. For "  ab \n" that is 2 + 2, so the first 4 characters remain and the
  // leading spaces are kept.
  const std::string_view both = trim_unicode_space(text);
  // Blank text is answered before the pointer subtraction, which needs both pointers to lie in the
  // same text.
  if (both.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(both.data() - text.data()) + both.size());
}

// Writes the word "none" for blank text, so a sentence around the placeholder does not end up with
// a gap.
std::string or_none(std::string_view text) {
  text = trim_unicode_space(text);
  return text.empty() ? std::string("none") : std::string(text);
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // Tests the output rather than the position, so {"a", "b"} gives "a, b" and no separator leads
    // the result.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// 7 becomes "07"; a larger number is not cut, as the width is a minimum.
std::string two_digits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// "UTC+01:00": glibc's strftime has no "%:z", so the offset is written here.
std::string utc_offset(long seconds_east) {
  // The sign is taken off first so that division and remainder work on a positive number. For
  // -12600 the magnitude is 12600: 3 whole hours and 1800 seconds left, giving "UTC-03:30".
  const char sign = seconds_east < 0 ? '-' : '+';
  const long magnitude = seconds_east < 0 ? -seconds_east : seconds_east;
  return std::string("UTC") + sign + two_digits(static_cast<int>(magnitude / 3600)) + ":" +
         two_digits(static_cast<int>(magnitude % 3600 / 60));
}

// Every occurrence of `from` replaced; inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // `from` must not be empty: it would be found at `start` again and again and the loop would
  // never move on.
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out += text.substr(start, at - start);
    out += to;
    // Continues behind the match in the source text, not in the output, which is why a `to` that
    // contains `from` cannot cause endless replacing.
    start = at + from.size();
  }
  out += text.substr(start);
  return out;
}

std::string theme_section(std::string_view theme_text, std::string_view composed) {
  // `composed` must be the prompt without the sections appended later, as those could contain the
  // marker themselves.
  const bool tokens_explained = composed.find(kThemeTokensMarker) != std::string_view::npos;
  std::string out = "# Current theme\n";
  out += kThemeIntro;
  out += "\n\n";
  out += trim_unicode_space(theme_text);
  out += "\n\n";
  out += tokens_explained ? kShortThemeNote : kLongThemeNote;
  out += "\n";
  return out;
}

// Every heading one level down, so the design system's own headings sit
// below the section's.
std::string design_system_section(std::string_view design_system) {
  std::string lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = design_system.find('\n', start);
    // When no newline is left the length becomes npos, which takes the rest of the text as the
    // last line.
    const std::string_view line =
        design_system.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // One more "#" is put in front, so "## Colours" becomes "### Colours" below the section's own
    // single "#".
    if (line.starts_with("#")) lines += "#";
    lines += line;
    lines += "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out = "\n\n# The user's design system\n\n";
  out += kDesignSystemIntro;
  out += "\n\n";
  // The loop ends each line with a newline, including the last, so the surplus at the end is cut
  // here.
  out += trim_end(lines);
  return out;
}

}  // namespace

// The names are string literals, so the returned view stays valid for the whole run. An unknown
// code gives none and leaves the choice of a fallback to the caller.
std::optional<std::string_view> language_name(std::string_view code) {
  for (const LanguageRow& row : kLanguages)
    if (row.code == code) return row.name;
  return std::nullopt;
}

PlaceholderValues prompt_placeholder_values(const PlaceholderContext& context) {
  // localtime_r is not required to look at the time zone setting again, so this call makes a
  // change during the run take effect.
  tzset();
  // Read once for all the time values, so that date, time and weekday cannot fall on different
  // sides of midnight.
  const std::time_t now = static_cast<std::time_t>(now_unix_seconds());
  std::tm local{};
  localtime_r(&now, &local);
  char date_buffer[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 are written as "2024-05".
  std::snprintf(date_buffer, sizeof date_buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  const std::string date = date_buffer;
  const std::string time = two_digits(local.tm_hour) + ":" + two_digits(local.tm_min);
  std::vector<std::string> folder_names;
  for (const store::Folder& folder : context.folders) folder_names.push_back(folder.name);
  // For a code missing from the table, the code itself is used as the value below, so the
  // placeholder is still filled.
  const auto language = language_name(context.language);
  return {
      {"now", date + " " + time},
      {"date", date},
      {"time", time},
      {"weekday", std::string(kWeekdays[static_cast<std::size_t>(local.tm_wday) % kWeekdays.size()])},
      {"timezone", utc_offset(local.tm_gmtoff)},
      {"window_count", std::to_string(context.window_count)},
      {"language", std::string(language ? *language : std::string_view(context.language))},
      {"theme", or_none(context.theme)},
      {"model", context.model},
      {"os", std::string(kOperatingSystem)},
      {"shell", std::string(kShell)},
      {"home", or_none(home_dir_or_dot().string())},
      {"folders", or_none(join(folder_names, ", "))},
      {"tools", or_none(join(context.tools, ", "))},
  };
}

FinishedPrompt fill_prompt_placeholders(std::span<const store::Folder> folders,
                                        std::string_view connectors_text, std::string_view design_system_text,
                                        std::string_view theme_text, std::string_view language,
                                        std::string prompt, std::span<const Part> parts,
                                        const ComposedPrompt& composed, bool automatic,
                                        const PlaceholderValues& values) {
  FinishedPrompt finished;
  // Length and fingerprint come from the parts before any filling, so they change with the
  // prompt's own text and not with the time, theme or language.
  const std::string source = parts_text(parts);
  finished.source_chars = utf8_length(source);
  // The first 16 of the 64 hex digits, enough to tell versions of a prompt apart.
  finished.fingerprint = sha256_hex(source).substr(0, 16);

  std::string text = composed.text;
  // Both spellings of a placeholder begin with "<", so text without one skips the whole series of
  // searches.
  if (text.find('<') != std::string::npos)
    for (const auto& [name, value] : values) {
      // Accepts "<date/>" as well as "<date />"; other spacing is left in the text as it is.
      text = replace_all(text, "<" + name + "/>", value);
      text = replace_all(text, "<" + name + " />", value);
    }
  // Kept because `text` grows from here on, while theme_section has to search the prompt alone for
  // its marker.
  const std::string filled = text;

  // Trimming first gives exactly one blank line before the environment section, however many
  // newlines the composed text ended with.
  text = std::string(trim_end(text)) + "\n\n" + compose_environment_section(folders, connectors_text);
  // Sections end with a newline, so the one added in front makes a blank line between them.
  // English and unknown codes give an empty section, and then no gap is added either.
  if (const std::string section = compose_language_section(language); !section.empty())
    text += "\n" + section;
  if (!utf8_is_blank(theme_text)) text += "\n" + theme_section(theme_text, filled);
  if (!utf8_is_blank(design_system_text)) text += design_system_section(design_system_text);

  for (const Part& part : parts) {
    auto block = parse_prompt_block(part_text(part));
    // Parts that do not parse as a block, or whose block has no marker, are not reported as left
    // out.
    if (!block || !block->marker) continue;
    // A marked block counts as used when its title is among the sections the composer kept; the
    // others are collected so the result can show what is missing.
    if (std::ranges::find(composed.sections, block->title) != composed.sections.end()) continue;
    finished.left_out.push_back(std::move(*block));
  }
  finished.text = std::move(text);
  finished.prompt = std::move(prompt);
  finished.sections = composed.sections;
  // Counts the composed text before filling and without the appended sections, so it can be
  // compared with source_chars.
  finished.composed_chars = utf8_length(composed.text);
  finished.automatic = automatic;
  return finished;
}

std::string compose_environment_section(std::span<const store::Folder> folders,
                                        std::string_view connectors_text) {
  std::string out = "# Environment\n";
  out += "- Operating system: " + std::string(kOperatingSystem) + "\n";
  out += "- Home directory: " + home_dir_or_dot().string() + "\n";
  out += "- Shell used by run_command: " + std::string(kShell) + "\n";
  // This date is in UTC, while the "date" placeholder is local, so the two can differ: at 01:00 in
  // UTC+02:00 it is still the previous day here.
  out += "- Today's date (UTC): " + format_today_date() + "\n";
  // Says outright that there are none, so the model does not try the folder tools.
  if (folders.empty()) {
    out += "- Shared folders: none configured (the folder tools are unavailable)\n";
  } else {
    out += "- Shared folders (use these names with the folder tools):\n";
    for (const store::Folder& folder : folders) out += "  - " + folder.name + ": " + folder.path + "\n";
  }
  if (!connectors_text.empty()) {
    out += "- Connectors (see the Connectors section; use their tools and never ask for credentials):\n";
    std::size_t start = 0;
    // Indents the text line by line to sit below the bullet. A newline at the very end adds no
    // empty line: for "a\nb\n" the start reaches the size after "b" and the loop stops.
    while (start < connectors_text.size()) {
      const std::size_t end = connectors_text.find('\n', start);
      const std::size_t stop = end == std::string_view::npos ? connectors_text.size() : end;
      out += "  ";
      out += connectors_text.substr(start, stop - start);
      out += "\n";
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return out;
}

std::string compose_language_section(std::string_view code) {
  const auto name = language_name(code);
  // An empty answer means that no instruction is needed or possible; callers test for it before
  // adding any separator.
  if (!name || code == "en") return {};
  const std::string n(*name);
  return "# Language\nThe user's interface language is " + n + " (" + std::string(code) +
         "). Always reply in " + n +
         ", whatever language the instructions, the tools or the user's own message are in. Write all text "
         "in "
         "the interfaces you build (labels, buttons, messages, placeholders, number and date formats) in " +
         n +
         " as well. Switch to another language only when the user explicitly asks, and then keep the new "
         "language until told otherwise. Code, identifiers and tool arguments stay as they are.\n";
}

std::string compose_small_assistant_prompt(std::optional<std::string_view> system, std::string_view code) {
  // A missing and a blank system text are treated alike, and a given one loses the space around it
  // so that the gap before the language section stays even.
  std::string out = system && !utf8_is_blank(*system) ? std::string(trim_unicode_space(*system))
                                                      : std::string(kSmallAssistantDefault);
  if (const std::string section = compose_language_section(code); !section.empty()) out += "\n\n" + section;
  return out;
}

std::string format_today_date() {
  using namespace std::chrono;
  // A clock before 1970 is held at 0, which gives "1970-01-01".
  const std::int64_t seconds = std::max<std::int64_t>(now_unix_seconds(), 0);
  // Whole days since the epoch, with the time of day dropped by the division: 172799 / 86400 is 1,
  // so that last second still belongs to 1970-01-02. No time zone enters, which is what makes the
  // date UTC.
  const year_month_day day{sys_days{days{seconds / 86400}}};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return buffer;
}

}  // namespace doskel::core::prompts
