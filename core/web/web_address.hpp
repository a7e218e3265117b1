// What a person or a model types into an address bar, turned into a web
// address that may be opened, and whether a service address lies on this
// computer. Parsing and writing go through libcurl's URL API. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::core {

// The search address that search words are appended to, percent-encoded.
std::string_view web_search_address();

// An http or https address written back in its normal form, or the error
// text callers pass on unchanged: "Enter an address or a search.", "Only
// http and https addresses can be opened." or "Not a valid address: {}".
// Bare host names become https addresses (http for localhost and 127.*);
// words become a search.
Result<std::string> normalize_web_address(std::string_view text, std::string_view search_address);
Result<std::string> normalize_web_address(std::string_view text);

// False only for an address whose host is this computer (localhost, a name
// ending in ".localhost", 127.0.0.1, [::1]); anything unreadable counts as
// remote so that protection stays on.
bool is_remote_address(std::string_view text);

// The host of an address as written in it; empty for a text with none.
std::string web_address_host(std::string_view address);

// An absolute address read as the URL Standard reads it, far enough to open
// it: the scheme in lower case and the address written in its normal form
// (a bare host gains its "/"). Web addresses are parsed by libcurl; an
// address of another scheme keeps what follows the colon, percent-encoding
// what the Standard encodes there. None for a text that is no absolute
// address (no scheme, or a web address libcurl cannot read).
struct AbsoluteAddress {
  std::string scheme;
  std::string written;
};
std::optional<AbsoluteAddress> parse_absolute_address(std::string_view text);

}  // namespace doskel::core
