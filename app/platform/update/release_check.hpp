// Whether a newer desktop release is announced: reads the account server's
// health document ("/v1/health") and answers an update offer
// {current, latest, url, notes, required}, or null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/account/version.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

// One announced release.
using core::account::parse_version;
using core::account::Version;
using store::Release;

// The release a health document announces for the desktop: `releases`'
// `desktop` member when present, else the top-level `release`. None when
// the document is not a valid health document (required members missing, a
// value of the wrong type, a member given twice, text after the JSON value)
// or announces no desktop release.
std::optional<Release> desktop_release_from_health(std::string_view body);

// The offer for a running program of version `current`, or null: no
// release, an unreadable `latest`, one not newer than `current`, or a
// download page that is not an "https://" address.
nlohmann::ordered_json update_offer_from_health(std::string_view body, std::string_view current);

// Asks the account server (10 seconds at most, no sign-in) and answers the
// offer for this program, or null on every failure. With
// BRISEL_NO_UPDATE_CHECK set, to any value, answers null without asking.
// Blocking: run it as a task.
nlohmann::ordered_json check_update(std::string_view server_base_url);

}  // namespace doskel::app
