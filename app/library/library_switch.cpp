#include "app/library/library_switch.hpp"

#include "app/platform/settings/config.hpp"
#include "core/account/api_client.hpp"

namespace doskel::app {
namespace {

constexpr std::string_view kAddressError =
    "Enter the server address as a web address, e.g. https://server.doskel.app";

}  // namespace

Result<void> switch_library_place(AppState& state, std::string_view mode, std::string_view url) {
  const auto stored_url =
      state.config.with([](const Config& c) { return c.storage ? c.storage->api_url : std::nullopt; });

  Storage next;
  if (mode == "web") {
    const std::string address = core::account::api_base_address(url);
    const auto parsed = core::account::address_parts(address);
    if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http"))
      return fail(std::string(kAddressError));
    if (parsed->scheme == "http" && !is_loopback_host(parsed->host))
      return fail("Plain http:// server addresses are only accepted for this computer; use https://.");
    auto client = core::account::api_connect(address);
    if (!client) return std::unexpected(client.error());
    next = Storage{StorageMode::api, address};
  } else if (mode == "local") {
    next = Storage{StorageMode::local, stored_url};
  } else {
    return fail("Unknown mode.");
  }

  return state.config.with([&](Config& config) -> Result<void> {
    const Storage now = config.storage.value_or(Storage{StorageMode::api, std::nullopt});
    if (now.mode != next.mode || now.api_url != next.api_url) {
      config.own_login = false;
      config.own_login_any_role = false;
    }
    config.storage = next;
    return save_config(config);
  });
}

}  // namespace doskel::app
