// The sources a turn's interface cites, as set_citations records them.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

// The checked citations sorted by id, each with its texts trimmed and empty
// optional ones left out; the first problem's text otherwise.
Result<nlohmann::json> read_citations(const nlohmann::json& input);

}  // namespace doskel::app
