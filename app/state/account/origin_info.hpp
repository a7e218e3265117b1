// The gallery record of an app copied from the public gallery, found from
// the library's "origin.<app id>" value ("<owner>/<gallery id>"). Blocking
// (a network call): run it on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/account/api_client.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

using core::account::ApiClient;
using store::PublicApp;

// The owner before the first "/" and the gallery id after it, a signed
// 64-bit decimal (an optional sign, then digits only); none when either
// does not read.
struct OriginRef {
  std::string_view owner;
  std::int64_t id = 0;
};
std::optional<OriginRef> parse_origin(std::string_view origin);

// None when the origin does not read, the server does not know the app or
// the look-up fails: a missing origin never fails the version list.
std::optional<PublicApp> fetch_origin_info(ApiClient& client, std::string_view origin);

// {created_at, owner_name, rating, ratings}; a rating that is not a finite
// number is null.
nlohmann::json origin_json(const PublicApp& app);

}  // namespace doskel::app
