// The Email connector's settings as one call or one test reads them, and
// the checks the settings form runs before they are saved or tested. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::core::connectors::email {

struct EmailConfig {
  std::string address;
  std::string display_name;  // empty: no name
  std::string login_name;    // the address when no login name is set
  std::string password;      // exactly as stored
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  std::string smtp_security;
  bool allow_invalid_certs = false;
};

// The key's value trimmed of Unicode white space; empty when absent.
std::string setting_text(const ConnectorValues& values, const std::string& key);

// 1 to 65535, decimal digits after at most one "+"; `protocol` ("IMAP",
// "SMTP") names the field in the refusal.
Result<std::uint16_t> parse_port_setting(const ConnectorValues& values, const std::string& key,
                                         std::string_view protocol);

Result<EmailConfig> read_email_config(const ConnectorValues& values);

// Whether `host` names this computer, the only place an unencrypted
// connection may go: the loopback names and nothing wider (not the rest of
// 127/8, not "localhost." or a subdomain of it).
bool is_loopback_host(std::string_view host);

// The first problem of the settings for the person; none: they pass.
std::optional<std::string> validate_email_values(const ConnectorValues& values);

}  // namespace doskel::core::connectors::email
