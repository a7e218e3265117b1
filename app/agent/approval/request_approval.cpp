#include "app/agent/approval/request_approval.hpp"

#include <uuid/uuid.h>

#include <string>
#include <vector>

#include "app/state/events/approval_events.hpp"

namespace doskel::app {
namespace {

std::string new_approval_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

// The host a session answer allows for good: only web requests, since a
// page opened for the person is remembered per task (see the session key).
const std::string* web_request_host(const sysop::SysOp& op) {
  if (const auto* request = std::get_if<sysop::HttpRequest>(&op))
    return request->url.host.empty() ? nullptr : &request->url.host;
  return nullptr;
}

const std::string* any_web_host(const sysop::SysOp& op) {
  if (const auto* open = std::get_if<sysop::OpenUrl>(&op))
    return open->url.host.empty() ? nullptr : &open->url.host;
  return web_request_host(op);
}

sysop::ApprovalLookups with_library(AppState& state, sysop::ApprovalLookups lookups) {
  if (!lookups.vfile_get && state.store) {
    std::shared_ptr<store::Store> library = state.store;
    lookups.vfile_get = [library](std::int64_t id) { return library->vfile_get(id); };
  }
  return lookups;
}

// Records the grant, then lets every other waiting card of the task with
// the same key through and withdraws those cards.
void pass_waiting_siblings(AppState& state, std::uint64_t task, const std::string& key,
                           const std::string& own_id) {
  std::vector<std::string> waiting;
  state.approvals.pending_keys.with([&](auto& keys) {
    state.approvals.session_grants.with([&](auto& grants) { grants.insert({task, key}); });
    for (auto it = keys.begin(); it != keys.end();) {
      if (it->first != own_id && it->second.first == task && it->second.second == key) {
        waiting.push_back(it->first);
        it = keys.erase(it);
      } else {
        ++it;
      }
    }
  });
  std::vector<std::string> passed;
  for (const auto& id : waiting)
    if (state.approvals.pending.answer(id, ApprovalDecision::Once)) passed.push_back(id);
  if (!passed.empty()) (void)emit_approval_clear(passed);
}

}  // namespace

bool request_approval(AppState& state, std::uint64_t task, const sysop::Asker& asker, const sysop::SysOp& op,
                      const ApprovalOptions& options, std::stop_token stop) {
  if (sysop::never_asks(op, asker)) return true;
  if (const auto* call = std::get_if<sysop::ConnectorCall>(&op))
    if (options.allowed_without_asking && options.allowed_without_asking(*call)) return true;
  if (const std::string* host = any_web_host(op))
    if (state.approvals.allowed_hosts.contains(state.store.get(), *host)) return true;

  const std::string key = sysop::scoped_session_key(op, asker);
  const sysop::ApprovalLookups lookups = with_library(state, options.lookups);
  const std::string label = sysop::session_label(op, lookups, asker);
  const std::string id = new_approval_id();
  // Checking the grants and registering the card happen under one lock, the
  // same a session answer holds while it records its grant and collects the
  // cards it passes, so no card for a key can slip in between and wait.
  std::optional<PendingAnswer<ApprovalDecision>> answer;
  state.approvals.pending_keys.with([&](auto& keys) {
    const bool granted = state.approvals.session_grants.with([&](const auto& grants) {
      return grants.contains(std::pair{task, key});
    });
    if (granted) return;
    keys[id] = {task, key};
    answer.emplace(state.approvals.pending.ask(id, task));
  });
  if (!answer) return true;
  (void)emit_approval_request({.id = id,
                               .task = task,
                               .from_page = asker.is_page(),
                               .title = sysop::approval_title(op, asker),
                               .detail = sysop::describe_sysop(op, lookups, asker),
                               .session_label = label});
  const std::optional<ApprovalDecision> decision = answer->wait(stop);
  state.approvals.pending_keys.with([&](auto& keys) { keys.erase(id); });
  if (!decision || *decision == ApprovalDecision::Deny) return false;
  // The card offered no session choice: whatever the answer says, the
  // person agreed to this one call only.
  if (*decision == ApprovalDecision::Once || label.empty()) return true;

  if (const std::string* host = web_request_host(op)) {
    state.approvals.allowed_hosts.allow(state.store.get(), *host);
    return true;
  }
  pass_waiting_siblings(state, task, key, id);
  return true;
}

}  // namespace doskel::app
