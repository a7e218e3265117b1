#include "app/dispatch/raw_body_headers.hpp"

#include "base/text/ascii.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

std::optional<std::string> visible_header(const std::map<std::string, std::string>& headers,
                                          std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (!ascii_iequals(key, name)) continue;
    for (const char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string decode_header_name(std::string_view encoded) { return utf8_lossy(percent_decode(encoded)); }

}  // namespace doskel::app
