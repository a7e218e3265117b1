// The text of an operating system error, as every file, pipe and process
// failure of the app reports it.
#pragma once

#include <string>

namespace doskel::app {

// "<description> (os error <n>)" for an errno value.
std::string os_error_text(int error_number);

}  // namespace doskel::app
