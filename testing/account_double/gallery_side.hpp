// The account double's public gallery: the apps each account marked public
// in its library on the double, listed page by page (or whole, for a
// client that pages itself), one by one, with their pictures and records.
// Accounts rate apps (PUT and DELETE .../ratings) and the listing carries
// the average and the count; they agree to the terms (version "2026-01"),
// block one another (/v1/blocks) and report apps (kept, and listed by GET
// /_double/reports). Tile pictures may be answered after a pause, and the double counts how
// many it was answering at once, so a test can see how many a client asks
// for side by side (GET /_double/thumbs answers {"most", "served"}).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "account_double/store_side.hpp"
#include "store/store/records/account.hpp"

namespace doskel::testing {

class GallerySide {
 public:
  // The answer to a gallery request; none for any other path. `account`
  // is the one the bearer stands for (none: everything is still public).
  std::optional<StoreSideAnswer> answer(const std::string& method, const std::string& path,
                                        const std::string& query, const std::string& body,
                                        const std::optional<store::AuthUser>& account,
                                        const std::map<std::string, store::AuthUser>& accounts,
                                        StoreSide& libraries);

  void set_thumb_pause(std::chrono::milliseconds pause) { thumb_pause_ = pause; }

 private:
  // "<owner>/<id>": the ratings by account id.
  using Ratings = std::map<std::string, std::map<std::string, store::AppRating>>;
  std::optional<StoreSideAnswer> answer_ratings(const std::string& method, const std::string& key,
                                                const std::string& body,
                                                const std::optional<store::AuthUser>& account);

  std::optional<StoreSideAnswer> answer_moderation(const std::string& method, const std::string& path,
                                                   const std::string& body,
                                                   const std::optional<store::AuthUser>& account,
                                                   const std::map<std::string, store::AuthUser>& accounts);

  std::mutex lock_;
  Ratings ratings_;
  std::map<std::string, std::string> agreed_;                             // account: version
  std::map<std::string, std::map<std::string, store::AuthUser>> blocks_;  // account: blocked people
  store::ojson reports_ = store::ojson::array();
  std::chrono::milliseconds thumb_pause_{0};
  std::atomic<int> thumbs_now_{0};
  std::atomic<int> thumbs_most_{0};
  std::atomic<int> thumbs_served_{0};
};

}  // namespace doskel::testing
