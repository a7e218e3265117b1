// One-line notes for the person about what the program did on its own (its
// settings could not be read, the main window's page ended and was loaded
// again). Whoever notices adds one; the main window's front end takes them
// when it starts and shows each in the person's language. Any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace doskel::app {

// `key` is a locale key; `args` fills its placeholders.
void add_person_notice(std::string key, nlohmann::json args = nlohmann::json::object());

// The notes not yet taken, oldest first, as [{key, args}], and forgets them.
nlohmann::json take_person_notices();

}  // namespace doskel::app
