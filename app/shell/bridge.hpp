// The command bridge between a front-end page and the dispatcher.
//
// The message handler lives in a named isolated script world, and the small
// bridge script is injected into that world for the top frame of the front
// end's own origin only; the page's own scripts, its frames and other pages
// never see the handler. The page talks to the bridge with window.postMessage
// (the bridge accepts only messages whose source is its own window and whose
// origin is the front end's), and replies and events come back the same way.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace doskel::app {

class Shell;

inline constexpr const char* kBridgeWorld = "doskel-bridge";
inline constexpr const char* kBridgeHandler = "doskel";

// Registers the bridge's message handler in `manager` and injects its
// script; calls arrive as "script-message-with-reply-received::doskel"
// signals of the manager. False when the handler could not be registered.
bool install_bridge(WebKitUserContentManager* manager);

// A content manager for a front-end window labelled `label`: its calls reach
// the shell's command handler with that label.
WebKitUserContentManager* make_bridge_content_manager(Shell& shell, const std::string& label);

// Hands an event to the page's listeners through the bridge world. A page
// that is not the front end has no bridge and receives nothing.
void send_event_to_view(WebKitWebView* view, const std::string& name, const std::string& payload_json);

// The JSON text a reply is carried in, to the page and to raw-body callers.
std::string reply_envelope(bool ok, const nlohmann::ordered_json& value);
// The same around an answer already written as JSON text.
std::string reply_envelope_text(bool ok, std::string_view json);

}  // namespace doskel::app
