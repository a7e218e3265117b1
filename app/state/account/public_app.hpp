// One app of the public gallery as the account server lists it: an element
// of GET "/v1/public/apps" and the whole answer of
// GET "/v1/public/apps/<owner>/<id>/info".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

struct PublicApp {
  std::string owner;  // the account that published it
  std::string owner_name;
  bool mine = false;
  std::int64_t id = 0;
  std::string title;
  std::string prompt;
  std::int64_t updated = 0;
  std::int64_t created_at = 0;
  // A null rating (how a server writes a value that is not a number) reads
  // as NaN, so it is written back as null.
  double rating = 0;
  std::int64_t ratings = 0;
  std::optional<std::string> thumb_rev;
  std::optional<std::string> thumb;
  std::optional<std::string> category;
  std::optional<std::string> design_system;
  std::optional<std::string> description;
};

// Refuses a missing "owner", "owner_name", "id", "title", "prompt" or
// "updated" and any value of the wrong type; the rest default.
Result<PublicApp> read_public_app(const nlohmann::ordered_json& value);

}  // namespace doskel::app
