// The signed-in account as the account server describes it, and the role
// codes that decide what the account may use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doskel::app {

enum class AccountRole : std::uint8_t {
  Administrator = 0,
  PowerUser = 1,
  VerifiedUser = 2,
  User = 3,
  Guest = 4,
};

// The role text the account server sends; any text it does not know is a guest.
AccountRole read_account_role(std::string_view text);

struct AuthUser {
  std::string id;
  std::string email;
  std::string name;
  AccountRole role = AccountRole::Guest;
};

}  // namespace doskel::app
