// A tool offered to a model. Built-in tools come in a fixed offering order
// and connectors add their own; every wire format sends the list in the
// order it is given.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace doskel::core {

struct ToolSpec {
  nlohmann::json input_schema;
  std::string name;
  std::string description;
  // Asks the provider to stream the tool's input eagerly; only the Anthropic
  // format reads it.
  bool eager_input = false;
};

}  // namespace doskel::core
