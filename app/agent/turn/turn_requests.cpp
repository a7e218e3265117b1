/*
 * Records one request in the conversation's history and in the store, keeping the last request,
 * the caller's prompt id and the thread root in step.
 */
#include "app/agent/turn/turn_requests.hpp"

#include "base/text/utf8.hpp"

namespace doskel::app {

void log_turn_request(store::Store& store, RequestHistory& history, std::optional<std::int64_t>& prompt_id,
                      std::string_view text, bool stats) {
  history.texts.emplace_back(text);
  const std::string_view start = trim_unicode_space_start(text);
  const bool command = start.starts_with('/') || start.starts_with('\\');
  if (command || stats) {
    // An earlier request's id must not pass for this one's; thread_root stays, so the next logged
    // request still joins the thread.
    history.last_request_id.reset();
    prompt_id.reset();
    return;
  }
  const auto logged = store.log_prompt(std::string(text));
  if (!logged) {
    history.last_request_id.reset();
    prompt_id.reset();
    return;
  }
  history.last_request_id = *logged;
  prompt_id = *logged;
  if (history.thread_root) {
    // The request is logged either way; a lost link only ungroups it.
    (void)store.set_prompt_root(*logged, history.thread_root);
  } else {
    // Only a logged request can become the root, so a conversation opening with a command is
    // rooted at a later request.
    history.thread_root = *logged;
  }
}

}  // namespace doskel::app
