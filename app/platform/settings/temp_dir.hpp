// The person's private temporary folder: "tmp" in the data directory, which
// only its owner may enter, in place of the shared system folder where any
// user could plant a name first.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace doskel::app {

std::filesystem::path private_temp_dir();
// Creates it (mode 0700) when it is missing.
Result<std::filesystem::path> ensure_private_temp_dir();

}  // namespace doskel::app
