/*
 * Builds an ordered JSON object from one match result and hands it to the debug sink under the
 * name "coach".
 */
#include "core/coach/coach_event.hpp"

#include "core/trace/debug_sink.hpp"

namespace doskel::core {

nlohmann::ordered_json coach_event_value(std::string_view request, std::string_view from,
                                         std::string_view why, const std::optional<Suggestion>& suggestion) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["request"] = request;
  value["from"] = from;
  value["why"] = why;
  // Both arms are JSON values, so a missing suggestion gives a real JSON null.
  value["rule"] = suggestion ? nlohmann::ordered_json(suggestion->rule) : nlohmann::ordered_json(nullptr);
  value["questions"] = suggestion ? suggestion->questions.size() : 0;
  return value;
}

void record_coach_event(std::string_view request, std::string_view from, std::string_view why,
                        const std::optional<Suggestion>& suggestion) {
  // Converting to plain json sorts the keys by name, so the order set above is lost here.
  emit_debug_event("coach", nlohmann::json(coach_event_value(request, from, why, suggestion)));
}

}  // namespace doskel::core
