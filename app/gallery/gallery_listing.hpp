// The gallery's pages and the pictures of its tiles, as the gallery window
// asks for them: one page of public apps at a time, and one tile's picture
// when the tile comes into view.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "core/account/gallery_calls.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

// The query as the front end sends it: every member may be left out.
template <>
struct Shape<core::account::PublicQuery> {
  static constexpr const char* name = "PublicQuery";
  static constexpr Form form = Form::object;
  static constexpr std::size_t min_len = 0, max_len = 8;
  static constexpr auto fields = std::tuple{
      field("limit", &core::account::PublicQuery::limit, Presence::optional),
      field("cursor", &core::account::PublicQuery::cursor, Presence::optional),
      field("q", &core::account::PublicQuery::q, Presence::defaulted),
      field("category", &core::account::PublicQuery::category, Presence::defaulted),
      field("design", &core::account::PublicQuery::design, Presence::defaulted),
      field("owner", &core::account::PublicQuery::owner, Presence::defaulted),
      field("sort", &core::account::PublicQuery::sort, Presence::defaulted),
      field("hide_mine", &core::account::PublicQuery::hide_mine, Presence::defaulted),
  };
};

}  // namespace doskel::store

namespace doskel::app {

struct AppState;

// {apps, next, total, all, mine, designs} as the server pages them, then
// `ratings` (the server takes ratings) and `can_report` (the client that
// fetched the page is signed in).
Result<store::ojson> list_public_apps(AppState& state, const core::account::PublicQuery& query);

// The tile's picture as the server keeps it, or null when it has none.
Result<store::ojson> public_app_thumb(AppState& state, const std::string& owner, std::int64_t id);

}  // namespace doskel::app
