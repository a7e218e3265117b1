#include "app/state/privacy/request_scrub.hpp"

#include <variant>

#include "base/try.hpp"

namespace doskel::app {
namespace {

using core::llm::ContentPart;

Result<void> scrub_in_place(std::string& text, const ScrubText& scrub) {
  if (text.empty()) return {};
  TRY(scrubbed, scrub(text));
  text = std::move(scrubbed);
  return {};
}

// A tool call's arguments: every string value, at any depth. Member names
// are the tool's own words.
Result<void> scrub_json_strings(nlohmann::json& value, const ScrubText& scrub) {
  if (value.is_string()) return scrub_in_place(value.get_ref<std::string&>(), scrub);
  if (value.is_object() || value.is_array())
    for (auto& item : value) TRY_VOID(scrub_json_strings(item, scrub));
  return {};
}

Result<void> scrub_part(ContentPart& part, const ScrubText& scrub) {
  if (auto* text = std::get_if<ContentPart::Text>(&part.value)) return scrub_in_place(text->text, scrub);
  if (auto* result = std::get_if<ContentPart::ToolResult>(&part.value))
    return scrub_in_place(result->content, scrub);
  if (auto* use = std::get_if<ContentPart::ToolUse>(&part.value))
    return scrub_json_strings(use->input, scrub);
  return {};
}

}  // namespace

Result<void> scrub_request_messages(std::vector<core::llm::ChatMessage>& messages, const ScrubText& scrub) {
  if (!scrub) return fail("Privacy protection is on, but its scrubber is not available.");
  for (auto& message : messages)
    for (auto& part : message.content) TRY_VOID(scrub_part(part, scrub));
  return {};
}

}  // namespace doskel::app
