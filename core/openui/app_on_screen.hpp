// Records in a conversation that an app is on screen as though the assistant
// had shown it, so the model's next turn knows what the person sees.
#pragma once

#include <string>
#include <vector>

#include "core/llm/conversation.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::core::openui {

// Appends four messages: the request; the render call for window 0 (an
// OpenUI program is recorded as its code) and one window call per extra
// window; their results, which give the reason; and the closing text.
void record_app_on_screen(std::vector<llm::ChatMessage>& conversation, const std::string& request,
                          const std::string& call_id, const std::string& reason, const std::string& closing,
                          const std::string& title, const std::string& html,
                          const std::vector<store::Window>& extra_windows);

}  // namespace doskel::core::openui
