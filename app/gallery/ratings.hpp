// Ratings of gallery apps: leaving, changing or withdrawing the person's
// stars and comment, listing everyone's, and telling which gallery app the
// app on a task's screen stands for and how it is rated. Ratings belong to
// the account server that keeps the library; a library here has none.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

struct AppState;

// Stars 0 withdraw the rating; others are passed on for the server to judge.
Result<store::ojson> rate_public_app(AppState& state, const std::string& owner, std::int64_t id,
                                     std::int64_t stars, const std::string& comment);

// Everyone's ratings in the server's order; empty without a signed-in
// library client or when its server takes no ratings.
Result<store::ojson> list_app_ratings(AppState& state, const std::string& owner, std::int64_t id);

// {owner, id, rating, ratings, mine, own, owner_name}, or null when nothing
// is known of a gallery app behind the task's screen.
Result<store::ojson> current_app_rating(AppState& state, std::uint64_t task);

}  // namespace doskel::app
