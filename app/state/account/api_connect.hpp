// Connecting to an account server: the address is checked, the server's
// health document read, and only a server of this product speaking this
// app's protocol is accepted. Blocking: run it on the blocking pool.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/state/account/api_client.hpp"
#include "base/error.hpp"

namespace doskel::app {

// The account-server protocol this app speaks.
inline constexpr unsigned kApiProtocol = 2;

// The address without white space around it nor slashes at its end, as it is
// stored and contacted.
std::string api_base_address(std::string_view url);

// Errors: "the API url must start with https:// (or http:// for a local test
// server)" (nothing is contacted), the transport and status texts of the
// client, "<base> is not a Doskel server", "the server speaks protocol <n>
// but this app speaks 2; update whichever is older".
Result<std::shared_ptr<ApiClient>> api_connect(std::string_view url, std::string token = {});

}  // namespace doskel::app
