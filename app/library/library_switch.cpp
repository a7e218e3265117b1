#include "app/library/library_switch.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "app/state/account/api_connect.hpp"
#include "app/platform/settings/config.hpp"
#include "base/text/ascii.hpp"

namespace doskel::app {
namespace {

constexpr std::string_view kAddressError =
    "Enter the server address as a web address, e.g. https://server.doskel.app";

struct Parsed {
  std::string scheme;
  std::string host;
};

std::optional<Parsed> parse_address(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Parsed parsed;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &parsed.scheme}, std::pair{CURLUPART_HOST, &parsed.host}}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    *out = text;
    curl_free(text);
  }
  if (parsed.host.empty()) return std::nullopt;
  return parsed;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::string name = ascii_lower(host);
  if (name == "localhost" || name == "[::1]" || name == "::1") return true;
  // 127.0.0.0/8 in dotted form: four numbers, the first 127.
  if (!name.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('.', start), name.size());
    const std::string_view piece(name.data() + start, end - start);
    if (piece.empty() || piece.size() > 3) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    if (std::stoi(std::string(piece)) > 255) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

Result<void> switch_library_place(AppState& state, std::string_view mode, std::string_view url) {
  const auto stored_url =
      state.config.with([](const Config& c) { return c.storage ? c.storage->api_url : std::nullopt; });

  Storage next;
  if (mode == "web") {
    const std::string address = api_base_address(url);
    const auto parsed = parse_address(address);
    if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http"))
      return fail(std::string(kAddressError));
    if (parsed->scheme == "http" && !is_loopback_host(parsed->host))
      return fail("Plain http:// server addresses are only accepted for this computer; use https://.");
    auto client = api_connect(address);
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
