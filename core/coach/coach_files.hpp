// The coach's built-in files, compiled into the program: "rules.toml" and
// one "<lang>.toml" per language. None for any other name.
#pragma once

#include <optional>
#include <string_view>

namespace doskel::core {

std::optional<std::string_view> coach_file(std::string_view name);

}  // namespace doskel::core
