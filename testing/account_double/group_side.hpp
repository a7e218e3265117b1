// The account double's groups: an account makes a group and invites others
// by address, an invited account joins by answering its invitation, anyone
// may ask to join a group by its name and owner, and members share apps of
// their libraries (on the double) in the group's gallery.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account_double/store_side.hpp"
#include "store/store/records/account.hpp"

namespace doskel::testing {

class GroupSide {
 public:
  // The answer to a request under "/v1/groups"; none for any other path.
  std::optional<StoreSideAnswer> answer(const std::string& method, const std::string& path,
                                        const std::string& body,
                                        const std::optional<store::AuthUser>& account,
                                        const std::map<std::string, store::AuthUser>& accounts,
                                        StoreSide& libraries);

 private:
  struct Letter {
    std::int64_t id = 0;
    std::string account;  // the invited address, or the account asking to join
    std::string from;     // account id
    std::string text;
    std::int64_t sent_at = 0;
  };
  struct Shared {
    std::string owner;
    std::int64_t app = 0;
    std::int64_t shared_at = 0;
  };
  struct Group {
    std::string id, name, owner;
    std::vector<std::pair<std::string, std::int64_t>> members;  // account id, joined
    std::vector<Letter> invites;                                // account: an address
    std::vector<Letter> requests;                               // account: an account id
    std::vector<Shared> apps;
  };
  std::mutex lock_;
  std::int64_t next_ = 1;
  std::vector<Group> groups_;
};

}  // namespace doskel::testing
