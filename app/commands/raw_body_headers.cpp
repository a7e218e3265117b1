/*
 * Finds a header whatever the case of its name, accepting visible ASCII and tabs in its value, and
 * turns percent-encoded names back into UTF-8 text.
 */
#include "app/commands/raw_body_headers.hpp"

#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> visible_header(const std::map<std::string, std::string>& headers,
                                          std::string_view name) {
  // The map compares keys with case, so a plain find would miss "x-name" for "X-Name". The first
  // key that matches decides, even when its value is then refused.
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = ascii_lower(key[i]) == ascii_lower(name[i]);
    if (!same) continue;
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7e).
    for (const char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string decode_header_name(std::string_view encoded) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, "A", while a trailing "%4" or a
    // "%zz" is kept as written.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(encoded[i]);
  }
  // Escapes can spell bytes that are not valid UTF-8, so the check has to follow the decoding of
  // the whole name.
  return utf8_lossy(bytes);
}

}  // namespace doskel::app
