// The route of a conversation: the usual prompt, Scholar or OpenUI. It is
// settled by the conversation's first request, by asking the prompt
// clarifier when nothing else decides it, and then kept.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/llm/conversation.hpp"

namespace doskel::app {

struct RouteFacts {
  bool stats = false;
  bool scholar_kept = false;
  bool openui_kept = false;
  bool openui_on_screen = false;
  bool settled = false;
  bool first_request = false;
  bool has_clarifier = false;
};

// Why the route needs no question, or none when the clarifier is to be asked.
std::optional<std::string_view> route_without_asking(const RouteFacts& facts);

inline constexpr std::string_view kRoutePicked =
    "the prompt clarifier picked it; it stays for the conversation";
inline constexpr std::string_view kRouteMissing =
    "the prompt clarifier gave no route (see its clarifier event): the usual prompt from now on";

// Whether the conversation shows an app made with render_openui.
bool openui_program_on_screen(const std::vector<core::llm::ChatMessage>& conversation);

}  // namespace doskel::app
