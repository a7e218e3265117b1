/*
 * Turns the page's JSON text into a command name and its arguments, or an error.
 */
#include "app/dispatch/command_envelope.hpp"

namespace doskel::app {

Result<CommandEnvelope> read_command_envelope(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next check.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return fail("invalid command call");
  const auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return fail("invalid command call");
  CommandEnvelope envelope{name->get<std::string>(), nlohmann::json::object()};
  // An explicit null stays null; only an absent key leaves the empty object.
  if (auto args = message.find("args"); args != message.end()) envelope.args = std::move(*args);
  return envelope;
}

}  // namespace doskel::app
