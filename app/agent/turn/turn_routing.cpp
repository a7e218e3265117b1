#include "app/agent/turn/turn_routing.hpp"

namespace doskel::app {

std::optional<std::string_view> route_without_asking(const RouteFacts& facts) {
  if (facts.stats) return "a /stats report";
  if (facts.scholar_kept) return "Scholar, asked for with /scholar or kept for the conversation";
  if (facts.openui_kept) return "OpenUI, asked for with /open-ui or kept for the conversation";
  if (facts.openui_on_screen) return "an OpenUI app is on screen";
  if (facts.settled) return "settled earlier in the conversation";
  if (!facts.first_request) return "not the conversation's first request";
  if (!facts.has_clarifier) return "no prompt clarifier";
  return std::nullopt;
}

bool openui_program_on_screen(const std::vector<core::llm::ChatMessage>& conversation) {
  using core::llm::ContentPart;
  for (auto message = conversation.rbegin(); message != conversation.rend(); ++message)
    for (auto part = message->content.rbegin(); part != message->content.rend(); ++part)
      if (const auto* use = part->as<ContentPart::ToolUse>(); use && use->name == "render_openui") {
        const auto code = use->input.find("code");
        if (code != use->input.end() && code->is_string()) return true;
      }
  return false;
}

}  // namespace doskel::app
