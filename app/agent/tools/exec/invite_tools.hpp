// The invite-code tools: each one call to the account server's invite
// administration, made by an administrator of a library kept on that server.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"

namespace doskel::app {
struct AppState;
class ApiClient;
class Runtime;
}  // namespace doskel::app

namespace doskel::app::tools {

inline constexpr std::string_view kInvitesNeedServer =
    "Invite codes need a Doskel server: this library is only on this computer.";

// The signed-in account-server client of an administrator, or the text that
// says why the tools cannot run.
Result<std::shared_ptr<ApiClient>> invites_client(const AppState& state);

// One invite tool: the server's JSON answer unchanged, or the error text. No
// request leaves when invites_client refuses. The call runs on the blocking
// pool and holds its own reference to the client.
Result<ojson> exec_invite_tool(const AppState& state, Runtime* runtime, const sysop::SysOp& op);

// True for the five invite tools.
bool is_invite_tool(std::string_view name);

// What a debug record may show of an invite tool's input or answer: every
// invite code cut to its last four characters.
nlohmann::json mask_invite_codes(const nlohmann::json& value);
// The same for an answer text; `code` is the code the call was given, if any.
std::string mask_invite_text(const std::string& text, const std::string& code);

}  // namespace doskel::app::tools
