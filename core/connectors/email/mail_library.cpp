#include "core/connectors/email/mail_library.hpp"

#include <mutex>

#include "base/diagnostics.hpp"
#include "base/side_library.hpp"
#include "core/connectors/email/mail_module.hpp"

namespace doskel::core::connectors::email {
namespace {

struct MailFunctions {
  doskel_mail_mailbox_fn mailbox = nullptr;
  doskel_mail_build_fn build = nullptr;
  doskel_mail_tls_fn tls = nullptr;
  std::string problem;  // why the library is not there
};

const MailFunctions& mail_functions() {
  static const MailFunctions functions = [] {
#ifdef DOSKEL_MAIL_LIBRARY_BUILT_AT
    const char* built_at = DOSKEL_MAIL_LIBRARY_BUILT_AT;
#else
    const char* built_at = nullptr;
#endif
    MailFunctions found;
    auto mailbox = open_side_library_symbol(kMailLibraryName, built_at, kMailMailboxSymbol);
    auto build = open_side_library_symbol(kMailLibraryName, built_at, kMailBuildSymbol);
    auto tls = open_side_library_symbol(kMailLibraryName, built_at, kMailTlsSymbol);
    for (const auto* entry : {&mailbox, &build, &tls})
      if (!*entry) {
        found.problem = "The mail library could not be loaded (" + entry->error().message + ").";
        log_line(found.problem);
        return found;
      }
    found.mailbox = reinterpret_cast<doskel_mail_mailbox_fn>(*mailbox);
    found.build = reinterpret_cast<doskel_mail_build_fn>(*build);
    found.tls = reinterpret_cast<doskel_mail_tls_fn>(*tls);
    return found;
  }();
  return functions;
}

void append_text(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

void keep_name(void* context, const char* text, std::size_t size) {
  static_cast<Mailbox*>(context)->name.assign(text, size);
}

void keep_address(void* context, const char* text, std::size_t size) {
  static_cast<Mailbox*>(context)->address.assign(text, size);
}

// The names and the addresses of `mailboxes` as C texts, for the library.
struct CMailboxes {
  std::vector<const char*> names;
  std::vector<const char*> addresses;
  explicit CMailboxes(const std::vector<Mailbox>& mailboxes) {
    for (const Mailbox& mailbox : mailboxes) {
      names.push_back(mailbox.name.c_str());
      addresses.push_back(mailbox.address.c_str());
    }
  }
};

}  // namespace

Result<std::optional<Mailbox>> read_mailbox(const std::string& text) {
  const MailFunctions& mail = mail_functions();
  if (!mail.mailbox) return fail(mail.problem);
  Mailbox mailbox;
  if (mail.mailbox(text.c_str(), keep_name, keep_address, &mailbox) != 0) return std::nullopt;
  return mailbox;
}

Result<std::string> write_message(const OutgoingMessage& message) {
  const MailFunctions& mail = mail_functions();
  if (!mail.build) return fail(mail.problem);
  const CMailboxes to(message.to);
  const CMailboxes cc(message.cc);
  const doskel_mail_message parts{
      .from_name = message.from.name.c_str(),
      .from_address = message.from.address.c_str(),
      .to_names = to.names.data(),
      .to_addresses = to.addresses.data(),
      .to_count = to.addresses.size(),
      .cc_names = cc.names.data(),
      .cc_addresses = cc.addresses.data(),
      .cc_count = cc.addresses.size(),
      .subject = message.subject.c_str(),
      .in_reply_to = message.in_reply_to.c_str(),
      .body = message.body.data(),
      .body_size = message.body.size(),
  };
  std::string out;
  if (mail.build(&parts, append_text, &out) != 0) return fail(out);
  return out;
}

bool prepare_tls_context(void* ssl_context, const std::string& host, bool any_chain,
                         const std::string& extra_ca_file) {
  const MailFunctions& mail = mail_functions();
  if (!mail.tls) return false;
  const doskel_mail_tls_setup setup{host.c_str(), any_chain ? 1 : 0, extra_ca_file.c_str()};
  return mail.tls(ssl_context, &setup) == 0;
}

}  // namespace doskel::core::connectors::email
