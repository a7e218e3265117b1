#include "app/state/events/explain_events.hpp"

#include <nlohmann/json.hpp>

#include "app/state/events/events.hpp"
#include "base/text/json_string.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {
constexpr std::string_view kExplainEvent = "explain://text";
}

Result<void> emit_explain(const std::string& id, const std::string& text) {
  const auto payload = [&] { return nlohmann::json{{"id", id}, {"text", text}}; };
  // Text that is not UTF-8 takes the general way, which refuses it as JSON
  // would.
  if (!is_valid_utf8(text) || !is_valid_utf8(id)) return emit_event(kExplainEvent, payload());
  std::string serialised;
  serialised.reserve(text.size() + id.size() + 24);
  serialised += "{\"id\":";
  append_json_string(serialised, id);
  serialised += ",\"text\":";
  append_json_string(serialised, text);
  serialised += '}';
  return event_hub().emit_serialised(kExplainEvent, serialised, payload);
}

}  // namespace doskel::app
