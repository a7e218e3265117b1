// Sending one plain-text message for `email_send`, and the SMTP half of the
// connection test. Each call opens one connection of its own and closes it
// before it answers; nothing is retried, queued or kept. Any thread; the
// calls block until the server is done or `stop` is requested.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/email/email_config.hpp"
#include "core/connectors/email/mail_library.hpp"

namespace doskel::core::connectors::email {

// What the system sets beside the person's settings.
struct SmtpOptions {
  // The whole of a send or a check, connecting included.
  std::chrono::milliseconds limit{45'000};
  // A CA trusted beside the built-in roots: tests only.
  std::string extra_ca_file;
};

// How to reach the SMTP server of a config.
struct SmtpTransport {
  std::string url;  // smtp:// or smtps://, with the greeting name as its path
  std::string host;
  bool tls = true;        // TLS from the first byte or after STARTTLS
  bool starttls = false;  // plain first, TLS before anything else
  bool any_chain = false;
  std::string user;
  std::string password;
  std::chrono::milliseconds limit{45'000};
  std::string extra_ca_file;
};

inline constexpr int kMaxRecipients = 50;

// The mailboxes of the array `key` of `args`, in order; empty when it is
// absent or not an array. The first element that is not one mailbox is
// refused by its text.
Result<std::vector<Mailbox>> parse_recipients(const nlohmann::json& args, const char* key);

bool has_line_break(std::string_view text);

Result<SmtpTransport> smtp_transport(const EmailConfig& config, const SmtpOptions& options);

// Checks the arguments, builds the message and sends it: {"sent": true,
// "to": [addresses]}, or the error text for the person.
Result<nlohmann::ordered_json> send_email(const EmailConfig& config, const nlohmann::json& args,
                                          const SmtpOptions& options, std::stop_token stop = {});

// Connects, logs in, sends NOOP and says goodbye; sends no message.
Result<void> smtp_check(const EmailConfig& config, const SmtpOptions& options, std::stop_token stop = {});

}  // namespace doskel::core::connectors::email
