#include "core/connectors/email/email_config.hpp"

#include <array>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::connectors::email {
namespace {

bool has_white_space(std::string_view text) {
  for (const char32_t c : utf8_decode_lossy(text))
    if (is_unicode_white_space(c)) return true;
  return false;
}

// The host-name and unencrypted-loopback rules of one protocol's pair.
std::optional<std::string> check_server(const ConnectorValues& values, const std::string& host_key,
                                        const std::string& security_key, const std::string& protocol) {
  const std::string host = setting_text(values, host_key);
  if (!host.empty() && (has_white_space(host) || host.find_first_of("/:") != std::string::npos))
    return protocol + " server must be a host name only, without a port.";
  if (setting_text(values, security_key) == "none" && !is_loopback_host(host))
    return protocol + " without encryption is only allowed for servers on this computer.";
  return std::nullopt;
}

}  // namespace

std::string setting_text(const ConnectorValues& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : std::string(trim_unicode_space(found->second));
}

Result<std::uint16_t> parse_port_setting(const ConnectorValues& values, const std::string& key,
                                         std::string_view protocol) {
  const std::string text = setting_text(values, key);
  const std::string refusal = std::string(protocol) + " port must be a number between 1 and 65535.";
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fail(refusal);
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return fail(refusal);
    // Checked at every digit, so a long run of digits cannot wrap.
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return fail(refusal);
  }
  if (port == 0) return fail(refusal);
  return static_cast<std::uint16_t>(port);
}

Result<EmailConfig> read_email_config(const ConnectorValues& values) {
  EmailConfig config;
  config.address = setting_text(values, "address");
  config.login_name = setting_text(values, "username");
  if (config.login_name.empty()) config.login_name = config.address;
  config.display_name = setting_text(values, "display_name");
  if (const auto password = values.find("password"); password != values.end())
    config.password = password->second;
  config.imap_host = setting_text(values, "imap_host");
  auto imap_port = parse_port_setting(values, "imap_port", "IMAP");
  if (!imap_port) return fail(imap_port.error());
  config.imap_port = *imap_port;
  config.imap_security = setting_text(values, "imap_security");
  config.smtp_host = setting_text(values, "smtp_host");
  auto smtp_port = parse_port_setting(values, "smtp_port", "SMTP");
  if (!smtp_port) return fail(smtp_port.error());
  config.smtp_port = *smtp_port;
  config.smtp_security = setting_text(values, "smtp_security");
  config.allow_invalid_certs = setting_text(values, "allow_invalid_certs") == "true";
  return config;
}

bool is_loopback_host(std::string_view host) {
  static constexpr std::array<std::string_view, 4> kNames{"localhost", "127.0.0.1", "[::1]", "::1"};
  const std::string lower = ascii_lower(host);
  for (const std::string_view name : kNames)
    if (lower == name) return true;
  return false;
}

std::optional<std::string> validate_email_values(const ConnectorValues& values) {
  const std::string address = setting_text(values, "address");
  if (address.find('@') == std::string::npos || has_white_space(address))
    return "Email address doesn't look right.";
  if (auto problem = check_server(values, "imap_host", "imap_security", "IMAP")) return problem;
  return check_server(values, "smtp_host", "smtp_security", "SMTP");
}

}  // namespace doskel::core::connectors::email
