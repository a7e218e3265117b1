/*
 * Registers a space with the account server and describes the app on a task's screen for data
 * sharing. gun_keep makes one signed-in request, while gun_current_app works from the library
 * alone, and both pass the first failure on.
 */
#include "app/publishing/app_spaces.hpp"

#include <string>

#include "app/library/library_gate.hpp"
#include "app/publishing/peer_identity.hpp"
#include "app/publishing/shared_calls.hpp"
#include "core/account/account_calls.hpp"
#include "core/account/inbox_calls.hpp"
#include "core/publishing/shared/shared_collections.hpp"

namespace doskel::app::publishing {
namespace {
using ojson = nlohmann::ordered_json;
}  // namespace

Result<void> gun_keep(AppState& state, std::string_view uid) {
  auto client = sharing_client(state);
  if (!client) return std::unexpected(client.error());
  core::account::ApiRequest request;
  request.method = "POST";
  request.path = "/v1/gun/spaces";
  // The replace handler turns invalid UTF-8 into replacement characters; the default one would
  // throw.
  request.body = ojson({{"uid", uid}}).dump(-1, ' ', false, ojson::error_handler_t::replace);
  auto answer = (*client)->send(request);
  if (!answer) return std::unexpected(core::account::api_error_from_call(**client, answer.error()));
  return {};
}

Result<ojson> gun_current_app(AppState& state, std::uint64_t task) {
  auto app_id = require_task_app(state, task);
  if (!app_id) return std::unexpected(app_id.error());
  if (!state.store) return fail("The library is not available.");
  store::Store& library = *state.store;
  auto app = library.get(*app_id);
  if (!app) return std::unexpected(app.error());
  // The read succeeded but found no such app. This comes before shared_app_uid, which may make a
  // uid, so none is made for an app that is gone.
  if (!*app) return fail(kAppGone);
  auto declared = core::publishing::parse_shared_collections((*app)->html);
  auto uid = shared_app_uid(library, *app_id);
  if (!uid) return std::unexpected(uid.error());
  auto space = library.meta_get(core::account::gun_space_key(*app_id));
  // An empty ojson is JSON null, so all four members are present even without a declaration or a
  // space.
  return ojson{{"uid", *uid},
               {"title", (*app)->title},
               {"shared", declared ? std::move(*declared) : ojson()},
               {"space", space && *space ? ojson(**space) : ojson()}};
}

}  // namespace doskel::app::publishing
