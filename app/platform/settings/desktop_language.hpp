// The interface language that follows the desktop while the person has
// chosen none: the locale the environment names for messages, mapped to the
// nearest of the interface languages. The environment is read afresh on
// every call. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::app {

// The interface language of one locale name such as "pt_BR.UTF-8", "de_AT"
// or "fr-CA"; "C" and "POSIX" are English; nothing when the locale's language
// is none of the interface languages.
std::optional<std::string> interface_language_of_locale(std::string_view locale);

// The first of LANGUAGE (a colon-separated list, the first entry that maps
// wins), LC_ALL, LC_MESSAGES and LANG that is set decides; English when none
// is set or the one that decides names no interface language.
std::string desktop_interface_language();

}  // namespace doskel::app
