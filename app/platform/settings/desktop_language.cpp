/*
 * Maps locale names to interface languages and picks the locale to map from the environment. The
 * part before the first "_" or "-" selects the language; the rest matters only for French and
 * Portuguese, so "de_AT" gives "de" while "pt_BR.UTF-8" gives "pt-br".
 */
#include "app/platform/settings/desktop_language.hpp"

#include "base/env/env_var.hpp"
#include "base/text/case.hpp"

namespace doskel::app {

std::optional<std::string> interface_language_of_locale(std::string_view locale) {
  // "language_REGION.charset@modifier": the charset and modifier say nothing
  // about the language.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "en";
  const std::size_t cut = locale.find_first_of("_-");
  const std::string language = unicode_lower_lossy(locale.substr(0, cut));
  const std::string region =
      cut == std::string_view::npos ? std::string() : unicode_lower_lossy(locale.substr(cut + 1));
  if (language == "en" || language == "de" || language == "nl" || language == "es") return language;
  if (language == "fr") return region == "ca" ? "fr-ca" : "fr";
  if (language == "pt") return region == "br" ? "pt-br" : "pt";
  return std::nullopt;
}

std::string desktop_interface_language() {
  if (const auto list = env_var_trimmed("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      // Entries that map to nothing, empty ones included, are skipped: "ja:de_AT:fr" gives "de".
      const std::size_t colon = rest.find(':');
      if (auto found = interface_language_of_locale(rest.substr(0, colon))) return *found;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return "en";
  }
  // Unlike the list above, the first variable that is set ends the search even if it maps to
  // nothing: LC_ALL=ja_JP with LANG=de_DE gives "en".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = env_var_trimmed(name)) return interface_language_of_locale(*value).value_or("en");
  }
  return "en";
}

}  // namespace doskel::app
