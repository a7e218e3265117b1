// The envelope a page posts to the command bridge, as the JSON text the web
// view hands over: `{"name": <text>, "args": <any value>}`. Any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

struct CommandEnvelope {
  std::string name;
  nlohmann::json args;  // as the page sent it; an empty object when it sent none
};

// Refuses with "invalid command call" anything but an object whose "name" is
// a text. The arguments are passed on unchecked: each command reads its own.
Result<CommandEnvelope> read_command_envelope(std::string_view text);

}  // namespace doskel::app
