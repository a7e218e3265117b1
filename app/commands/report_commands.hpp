// Commands of error reports and feedback: the front end's way into the
// error reporter, and feedback sent to the account server.
#pragma once

#include <functional>
#include <string>

namespace doskel::app {

class Dispatcher;
struct AppState;

struct ReportCommandHooks {
  // The account server's address; unset: the one the settings and the command line name.
  std::function<std::string()> server_base_url;
  // The account-server session token (empty when there is no account-server
  // client or it holds none); unset: always empty.
  std::function<std::string(const AppState&)> account_session_token;
};

void register_report_commands(Dispatcher& dispatcher, ReportCommandHooks hooks = {});

}  // namespace doskel::app
