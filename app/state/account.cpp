#include "app/state/account.hpp"

namespace doskel::app {

AccountRole read_account_role(std::string_view text) {
  if (text == "administrator") return AccountRole::Administrator;
  if (text == "power-user") return AccountRole::PowerUser;
  if (text == "verified-user") return AccountRole::VerifiedUser;
  if (text == "user") return AccountRole::User;
  return AccountRole::Guest;
}

}  // namespace doskel::app
