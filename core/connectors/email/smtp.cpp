#include "core/connectors/email/smtp.hpp"

#include "base/text/utf8.hpp"
#include "core/net/transfer.hpp"

namespace doskel::core::connectors::email {
namespace {

using json = nlohmann::json;

// PLAIN when the server offers it, else LOGIN; never another mechanism.
constexpr const char* kMechanisms = "AUTH=PLAIN;AUTH=LOGIN";
// The name the client greets with: this computer's loopback address, not its
// host name, which would tell the server more than it needs.
constexpr const char* kGreetingName = "[127.0.0.1]";

// Letters, digits, dots, hyphens and underscores, or the IPv6 loopback: the
// host stands in a URL, so nothing in it may add a port, a user or a path.
bool plain_host_name(std::string_view host) {
  if (host == "::1" || host == "[::1]") return true;
  if (host.empty()) return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_'))
      return false;
  return true;
}

std::string url_host(const std::string& host) { return host == "::1" ? "[::1]" : host; }

// A header value on one line: any line break or other control character
// becomes a space, so a value cannot start a header of its own.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

net::TransferSetup transfer_setup(const SmtpTransport& transport) {
  net::TransferSetup setup;
  setup.url = transport.url;
  setup.protocols = transport.tls && !transport.starttls ? "smtps" : "smtp";
  setup.total_timeout = transport.limit;
  setup.mail = net::MailSetup{
      .user = transport.user,
      .password = transport.password,
      .login_options = kMechanisms,
      .require_starttls = transport.starttls,
  };
  setup.extra_ca_file = transport.extra_ca_file;
  if (transport.tls)
    setup.tls_context = [host = transport.host, any = transport.any_chain](void* context,
                                                                           const std::string& extra_ca_file) {
      return prepare_tls_context(context, host, any, extra_ca_file);
    };
  return setup;
}

}  // namespace

Result<std::vector<Mailbox>> parse_recipients(const json& args, const char* key) {
  std::vector<Mailbox> out;
  if (!args.is_object() || !args.contains(key) || !args[key].is_array()) return out;
  for (const json& item : args[key]) {
    const std::string text(item.is_string() ? trim_unicode_space(item.get_ref<const std::string&>()) : "");
    auto mailbox = read_mailbox(text);
    if (!mailbox) return fail(mailbox.error());
    if (!*mailbox) return fail("`" + text + "` is not a valid email address.");
    out.push_back(std::move(**mailbox));
  }
  return out;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

Result<SmtpTransport> smtp_transport(const EmailConfig& config, const SmtpOptions& options) {
  SmtpTransport transport;
  transport.host = config.smtp_host;
  transport.tls = config.smtp_security == "ssl" || config.smtp_security == "starttls";
  transport.starttls = config.smtp_security == "starttls";
  if (!transport.tls && !is_loopback_host(config.smtp_host))
    return fail("Unencrypted SMTP is only allowed for servers on this computer.");
  if (!plain_host_name(config.smtp_host))
    return fail("SMTP server must be a host name only, without a port.");
  transport.url = std::string(transport.tls && !transport.starttls ? "smtps://" : "smtp://") +
                  url_host(config.smtp_host) + ":" + std::to_string(config.smtp_port) + "/" + kGreetingName;
  transport.any_chain = config.allow_invalid_certs;
  transport.user = config.login_name;
  transport.password = config.password;
  transport.limit = options.limit;
  transport.extra_ca_file = options.extra_ca_file;
  return transport;
}

Result<nlohmann::ordered_json> send_email(const EmailConfig& config, const json& args,
                                          const SmtpOptions& options, std::stop_token stop) {
  auto to = parse_recipients(args, "to");
  if (!to) return fail(to.error());
  auto cc = parse_recipients(args, "cc");
  if (!cc) return fail(cc.error());
  auto bcc = parse_recipients(args, "bcc");
  if (!bcc) return fail(bcc.error());
  if (to->empty()) return fail("Give at least one recipient in `to`.");
  if (to->size() + cc->size() + bcc->size() > std::size_t(kMaxRecipients))
    return fail("At most " + std::to_string(kMaxRecipients) + " recipients.");
  const json* subject_value = args.contains("subject") ? &args["subject"] : nullptr;
  const std::string subject(subject_value && subject_value->is_string()
                                ? trim_unicode_space(subject_value->get_ref<const std::string&>())
                                : "");
  if (subject.empty() || has_line_break(subject)) return fail("Give a one-line `subject`.");
  if (!args.contains("body") || !args["body"].is_string()) return fail("Give the message `body`.");

  auto own = read_mailbox(config.address);
  if (!own) return fail(own.error());
  if (!*own || !(*own)->name.empty())
    return fail("Your own email address is not valid; fix it in /connectors.");
  OutgoingMessage message;
  message.from = Mailbox{one_line(config.display_name), (*own)->address};
  for (const auto& [list, into] : {std::pair{&*to, &message.to}, std::pair{&*cc, &message.cc}})
    for (const Mailbox& mailbox : *list) into->push_back({one_line(mailbox.name), mailbox.address});
  message.subject = subject;
  if (args.contains("in_reply_to") && args["in_reply_to"].is_string())
    message.in_reply_to = one_line(trim_unicode_space(args["in_reply_to"].get_ref<const std::string&>()));
  message.body = args["body"].get<std::string>();
  auto written = write_message(message);
  if (!written) return fail(written.error());

  auto transport = smtp_transport(config, options);
  if (!transport) return fail(transport.error());
  net::TransferSetup setup = transfer_setup(*transport);
  setup.mail->from = message.from.address;
  for (const auto* list : {&*to, &*cc, &*bcc})
    for (const Mailbox& mailbox : *list) setup.mail->recipients.push_back(mailbox.address);
  setup.mail->message = *written;
  net::Transfer transfer(setup, {});
  if (!transfer) return fail("Sending failed: the mail client could not start");
  const net::TransferEnd end = transfer.run(stop);
  if (end.cancelled) return fail(Error::cancelled());
  if (end.code != CURLE_OK) return fail("Sending failed: " + transfer.failure_detail(end.code));

  nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
  for (const Mailbox& mailbox : *to) addresses.push_back(mailbox.address);
  return nlohmann::ordered_json{{"sent", true}, {"to", std::move(addresses)}};
}

Result<void> smtp_check(const EmailConfig& config, const SmtpOptions& options, std::stop_token stop) {
  auto transport = smtp_transport(config, options);
  if (!transport) return fail(transport.error());
  net::TransferSetup setup = transfer_setup(*transport);
  setup.shape.custom_method = "NOOP";
  net::Transfer transfer(setup, {.on_body = [](std::string_view) { return true; }});
  if (!transfer) return fail("The mail client could not start");
  const net::TransferEnd end = transfer.run(stop);
  if (end.cancelled) return fail(Error::cancelled());
  if (end.code == CURLE_OPERATION_TIMEDOUT) return fail("The server did not answer in time");
  if (end.code == CURLE_OK) return {};
  const std::string detail = transfer.failure_detail(end.code);
  // curl's words when the last command, NOOP, had no success reply.
  if (end.code == CURLE_WEIRD_SERVER_REPLY && detail.starts_with("Command failed"))
    return fail("The server did not accept the connection");
  return fail(detail);
}

}  // namespace doskel::core::connectors::email
