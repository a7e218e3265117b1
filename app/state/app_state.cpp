#include "app/state/app_state.hpp"

#include "app/platform/settings/library_place.hpp"
#include "base/error.hpp"

#include <sys/random.h>
#include <array>

#include "base/text/hex.hpp"
#include "core/connectors/registry.hpp"
#include "core/web/web_address.hpp"

namespace doskel::app {

std::string make_session_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return hex_encode(bytes.data(), bytes.size());
}

std::string server_base_url(const AppState& state) {
  return choose_library_place(state.host_mode, state.config.get()).server_address;
}

std::shared_ptr<TaskSession> task_session(AppState& state, std::uint64_t task_id) {
  return state.tasks.get_or_create(task_id);
}

void drop_pending_answers(AppState& state, std::uint64_t task_id) {
  state.approvals.pending.drop_task(task_id);
  state.choices.drop_task(task_id);
  state.tool_reviews.drop_task(task_id);
  state.part_reviews.drop_task(task_id);
}

Result<std::int64_t> require_current_app(AppState& state, std::uint64_t task_id) {
  auto session = task_session(state, task_id);
  auto conversation = session->conversation_state.lock();
  if (!conversation->current_app) return std::unexpected(std::string("Open or build an app first."));
  return conversation->current_app->id;
}

AccountRole current_role(const AppState& state) {
  if (!state.api) return AccountRole::Administrator;
  return state.account.with(
      [](const std::optional<AuthUser>& user) { return user ? user->role : AccountRole::Guest; });
}

bool is_remote_host(std::string_view address) { return core::is_remote_address(address); }

bool endpoint_needs_privacy(const AppState& state, std::string_view address) {
  if (!is_remote_host(address)) return false;
  return any_sql_connector_privacy_on(state);
}

bool any_sql_connector_privacy_on(const AppState& state) {
  if (!state.connectors) return false;
  for (const auto& connector : core::connectors::sql_connectors())
    if (state.connectors->sql_connector_privacy_on(connector->connector_id())) return true;
  return false;
}

}  // namespace doskel::app
