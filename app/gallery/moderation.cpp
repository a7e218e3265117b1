/*
 * Guards the calls that need an account and shapes their answers as JSON. Reports and blocks go
 * through `moderation_client`, which refuses when nobody is signed in, while the terms calls check
 * for themselves because their answers differ. Calls that only change something return null on
 * success.
 */
#include "app/gallery/moderation.hpp"

#include <algorithm>

#include "app/gallery/gallery_jobs.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/account/account_calls.hpp"

namespace doskel::app {

namespace {

bool names_a_person(const std::string& user) {
  // `all_of` is true for an empty range, hence the separate test. The id goes into the request
  // path unencoded, so "a/b" must fail here: its slash would address something else.
  return !user.empty() && std::all_of(user.begin(), user.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

Result<std::shared_ptr<ApiClient>> moderation_client(const AppState& state) {
  TRY(client, gallery_api(signed_in_library_client_or_none(state)));
  if (!core::account::api_is_signed_in(*client)) return fail("Sign in to report or block.");
  return client;
}

Result<store::ojson> terms_state(AppState& state) {
  TRY(client, gallery_api(signed_in_library_client_or_none(state)));
  // Being signed out is not an error here, unlike in `agree_to_terms`, so the state can be asked
  // for at any time.
  if (!core::account::api_is_signed_in(*client)) return store::ojson();
  TRY(terms, gallery_terms_job(*client));
  if (!terms) return store::ojson();
  return store::ojson{{"agreed", terms->agreed}};
}

Result<store::ojson> agree_to_terms(AppState& state) {
  TRY(client, gallery_api(signed_in_library_client_or_none(state)));
  if (!core::account::api_is_signed_in(*client)) return fail("Sign in to agree to the Terms of Service.");
  TRY_VOID(gallery_agree_job(*client));
  return store::ojson();
}

Result<store::ojson> blocked_people(AppState& state) {
  TRY(client, moderation_client(state));
  return core::account::api_groups_call(*client, "GET", "/v1/blocks", std::nullopt);
}

Result<store::ojson> block_person(AppState& state, const std::string& user, bool block) {
  TRY(client, moderation_client(state));
  // Checked after the sign-in, so a signed-out caller hears about that first, but before the id
  // becomes part of a path.
  if (!names_a_person(user)) return fail("Not a person.");
  TRY(answered,
      core::account::api_groups_call(*client, block ? "PUT" : "DELETE", "/v1/blocks/" + user, std::nullopt));
  (void)answered;
  return store::ojson();
}

Result<store::ojson> report_public_app(AppState& state, const std::string& owner, std::int64_t id,
                                       const std::string& reason, const std::string& message,
                                       const std::optional<std::string>& user_id) {
  TRY(client, moderation_client(state));
  TRY_VOID(gallery_report_job(*client, owner, id, reason, message, user_id));
  return store::ojson();
}

}  // namespace doskel::app
