// Where the shared data of an app's page lives, which the front end asks
// before it serves a page's `doskel.shared` call: a space on the peer relay
// ({"gun": {"owner", "uid"}}), or, while the app has none, a draft the
// window keeps ({"unpublished": true, "app": uid, "collections", "error"?}).
// Also the app's shared-data uid and the library notes that tie apps,
// published pages and spaces together.
//
// Blocking (the library, and the account server when a published page's
// space must be learned): the commands' bodies run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app::publishing {

inline constexpr std::string_view kCouldNotSaveToLibrary = "Could not save to the library.";

// A slug as library notes key it: trimmed and lower-cased.
std::string normalised_slug(std::string_view slug);
// "app-uid:<app>": the app's shared-data uid.
std::string app_uid_key(std::int64_t app_id);
// "published-app:<app>": the slug last published from the app.
std::string published_app_key(std::int64_t app_id);
// "published:<slug>": the id of the app a page came from, in decimal.
std::string published_key(std::string_view slug);
// "published-gun:<slug>": <owner>/<uid> of the page's space.
std::string published_gun_key(std::string_view slug);

// The app's shared-data uid (32 lower-case hexadecimal digits), made and
// kept on first use. The note is read back after it is written, so a
// library that cannot keep it fails with "Could not save to the library."
// rather than give the app a new uid, and its data a new space, each time.
Result<std::string> shared_app_uid(store::Store& library, std::int64_t app_id);

// The slug of the app's published page, when the page still comes from
// this app ("published:<slug>" names it); cached per process.
std::optional<std::string> published_page_slug(store::Store& library, std::int64_t app_id);

// The draft form for an app without a space.
Result<nlohmann::ordered_json> unpublished_shared_info(store::Store& library, std::int64_t app_id);

// The space form or the draft form. Asks the account server for the page's
// space only for a published app without a known one, while signed in to a
// server that names a peer relay; it notes what it learns.
Result<nlohmann::ordered_json> shared_data_location(AppState& state, std::int64_t app_id);

}  // namespace doskel::app::publishing
