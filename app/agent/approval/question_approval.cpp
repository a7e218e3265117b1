#include "app/agent/approval/question_approval.hpp"

#include "app/agent/approval/request_approval.hpp"

namespace doskel::app {

Result<void> approve_question_from_page(AppState& state, std::uint64_t task, std::string_view model_address,
                                        const std::optional<std::string>& system, std::string_view prompt) {
  if (!is_remote_host(model_address) || !state.pages.owner_shows_placeholders(task)) return {};
  std::string sent = system ? *system + "\n\n" : std::string();
  sent += prompt;
  if (!request_approval(state, task, sysop::Asker{"widget", ""},
                        sysop::SysOp{sysop::AskModel{std::move(sent)}}))
    return fail("The question was not sent: it was not allowed.");
  return {};
}

}  // namespace doskel::app
