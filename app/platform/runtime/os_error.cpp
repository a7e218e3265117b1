/*
 * Joins description and number: 2 gives "No such file or directory (os error 2)".
 */
#include "app/platform/runtime/os_error.hpp"

#include <cstring>

namespace doskel::app {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace doskel::app
