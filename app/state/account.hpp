// The signed-in account as the account server describes it, and the role
// codes that decide what the account may use.
#pragma once

#include "store/store/records/account.hpp"

namespace doskel::app {

using store::AccountRole;
using store::AuthUser;
using store::read_account_role;

}  // namespace doskel::app
