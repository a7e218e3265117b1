#include "app/state/events/task_events.hpp"

#include "app/state/events/events.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "base/text/json_string.hpp"
#include "base/text/utf8.hpp"
#include "core/privacy/reveal.hpp"
#include "core/privacy/scrub.hpp"

namespace doskel::app {

Result<void> emit_task_event(std::uint64_t task_id, std::string_view name, nlohmann::json payload) {
  if (!payload.is_object()) payload = nlohmann::json::object();
  // The task number is set after revealing, so it is never taken for text.
  if (const auto access = app_privacy_access()) core::privacy::privacy_reveal_payload(*access, payload);
  payload["task"] = task_id;
  return emit_event(name, payload);
}

Result<void> emit_task_text_event(std::uint64_t task_id, std::string_view name, std::string_view key,
                                  std::string_view text) {
  const auto payload = [&] {
    return nlohmann::json{{std::string(key), std::string(text)}, {"task", task_id}};
  };
  // Text that is not UTF-8 takes the general way, which refuses it as JSON
  // would.
  // A placeholder in the text takes it too, to be revealed.
  if (key == "task" || !is_valid_utf8(text) || !is_valid_utf8(key) ||
      core::privacy::privacy_text_has_placeholder(text))
    return emit_task_event(task_id, name, payload());
  // The members in the order nlohmann::json keeps them: by key.
  const std::string task = "\"task\":" + std::to_string(task_id);
  std::string serialised;
  serialised.reserve(text.size() + key.size() + 32);
  serialised += '{';
  if (key > "task") serialised += task + ",";
  append_json_string(serialised, key);
  serialised += ':';
  append_json_string(serialised, text);
  if (key < "task") serialised += "," + task;
  serialised += '}';
  return event_hub().emit_serialised(name, serialised, payload);
}

}  // namespace doskel::app
