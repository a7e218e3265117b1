// The account double's side of peer sharing: each account's key pair (kept
// by PUT /v1/gun/key, answered by GET /v1/gun/pair, 404 while it has none),
// another account's public keys by e-mail address (GET /v1/gun/keys?email=,
// 404 for an address of nobody with a pair) and the spaces kept for an
// account (POST /v1/gun/spaces). What each received is in the double's
// request log.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "account_double/store_side.hpp"
#include "store/store/records/account.hpp"

namespace doskel::testing {

class GunSide {
 public:
  // The answer to a "/v1/gun/…" request; none for any other path.
  // `account` is the one the bearer stands for (none: answered 401).
  std::optional<StoreSideAnswer> answer(const std::string& method, const std::string& path,
                                        const std::string& query, const std::string& body,
                                        const std::optional<store::AuthUser>& account,
                                        const std::map<std::string, store::AuthUser>& accounts);

  // The pair the double keeps for an account, as JSON text.
  std::optional<std::string> pair_of(const std::string& account);
  void forget_pair(const std::string& account);
  // The uids kept for an account.
  std::set<std::string> spaces_of(const std::string& account);

 private:
  std::mutex lock_;
  std::map<std::string, store::ojson> keys_;  // account id: {pub, epub, pair}
  std::map<std::string, std::set<std::string>> spaces_;
};

// A health answer of a server of this product that names a peer relay and
// its arbiter, or one that does not.
std::string health_with_gun_relay(const std::optional<std::string>& relay,
                                  const std::optional<std::string>& arbiter = std::nullopt);

}  // namespace doskel::testing
