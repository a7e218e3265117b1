/*
 * Stateless helpers over the shared message types: they fold a reply's parts into text or tool-use
 * records, turn the argument text of a tool call into JSON, and estimate how much a request
 * weighs. Broken JSON or UTF-8 gives a substitute value here instead of an exception.
 */
#include "core/llm/conversation.hpp"

#include <cstdio>

#include "base/debug_quote.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::llm {

std::string_view role_wire_text(Role role) { return role == Role::User ? "user" : "assistant"; }

std::string json_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string join_content_texts(std::span<const ContentPart> parts) {
  std::string out;
  // A flag, not a test of whether `out` is empty, so an empty first text still counts: "" and "b"
  // give "\n\nb".
  bool first = true;
  for (const auto& part : parts) {
    const auto* text = part.as<ContentPart::Text>();
    if (!text) continue;
    if (!first) out += "\n\n";
    out += text->text;
    first = false;
  }
  return out;
}

std::vector<ToolUseRecord> collect_content_tool_uses(std::span<const ContentPart> parts) {
  std::vector<ToolUseRecord> out;
  for (const auto& part : parts)
    if (const auto* use = part.as<ContentPart::ToolUse>()) out.push_back({use->id, use->name, use->input});
  return out;
}

nlohmann::json parse_tool_arguments(std::string_view text) {
  if (utf8_is_blank(text)) return nlohmann::json::object();
  // The false turns exceptions off, so text cut off midway gives a discarded value to test for.
  // Valid JSON that is no object, such as 5, is returned as it is.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  return nlohmann::json{{"__invalid_json", utf8_lossy(utf8_prefix(text, 200))}};
}

std::uint64_t estimate_fixed_tokens(std::uint64_t system_bytes, std::span<const ToolSpec> tools) {
  // Three bytes count as one token, rounded down per item: 300 system bytes and one tool of 90
  // bytes give 100 + 30 + 10 = 140.
  std::uint64_t total = system_bytes / 3;
  for (const auto& tool : tools)
    total += (tool.name.size() + tool.description.size() + json_compact(tool.input_schema).size()) / 3 + 10;
  return total;
}

std::string fmt_stop_reason_debug(const StopReason& reason) {
  std::string_view name;
  switch (reason.kind) {
    case StopReason::Kind::EndTurn:
      return "EndTurn";
    case StopReason::Kind::ToolUse:
      return "ToolUse";
    case StopReason::Kind::MaxTokens:
      return "MaxTokens";
    case StopReason::Kind::Refusal:
      name = "Refusal";
      break;
    case StopReason::Kind::Other:
      name = "Other";
      break;
  }
  std::string out(name);
  out += "(" + debug_quoted(reason.text) + ")";
  return out;
}

StreamConsumer forward_text_events(std::function<void(std::string_view)> on_text) {
  return [on_text = std::move(on_text)](const StreamEvent& event) {
    if (event.kind == StreamEvent::Kind::Text) on_text(event.text);
  };
}

}  // namespace doskel::core::llm
