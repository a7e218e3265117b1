// The gallery's safeguards, which the account server keeps and this program
// only asks for: the account's agreement to the current Terms of Service,
// the people it blocked, and reports of apps and comments to the server's
// administrators.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/account/api_client.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

struct AppState;

// The gallery's client when someone is signed in to it; otherwise "Sign in
// to report or block.".
Result<std::shared_ptr<core::account::ApiClient>> moderation_client(const AppState& state);

// Null when nobody is signed in or the server keeps no terms, else {agreed}.
Result<store::ojson> terms_state(AppState& state);
Result<store::ojson> agree_to_terms(AppState& state);

// The server's list as it came.
Result<store::ojson> blocked_people(AppState& state);
// `user`: one or more ASCII letters, digits, "-" or "_"; else "Not a person.".
Result<store::ojson> block_person(AppState& state, const std::string& user, bool block);
Result<store::ojson> report_public_app(AppState& state, const std::string& owner, std::int64_t id,
                                       const std::string& reason, const std::string& message,
                                       const std::optional<std::string>& user_id);

}  // namespace doskel::app
