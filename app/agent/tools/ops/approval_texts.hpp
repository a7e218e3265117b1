// What an approval takes from a `SysOp`: whether it may pass unasked, and
// the card's title, detail, session label and the key a session answer is
// remembered under, each read from the operation's row. The approval
// request and the page calls share this one set of functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/agent/tools/sysop/sysop.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app::sysop {

// Who asks: the model ("agent") or a page ("widget"), with the page's app
// or page origin. Session answers are remembered per asker, so one page's
// "this session" never covers the model or another page.
struct Asker {
  std::string origin = "agent";
  std::string page;
  bool is_page() const { return origin != "agent"; }
};

// What the texts may look up beyond the operation; a missing function reads
// as "nothing found".
struct ApprovalLookups {
  std::function<std::optional<store::VFile>(std::int64_t id)> vfile_get;
  std::function<std::optional<std::string>(const std::string& connector_id)> connector_name;
  std::function<std::optional<std::string>(const ConnectorCall& call)> describe_call;
};

// Whether the operation runs without a card. A page's folder_write asks
// once per page, where the model's does not ask.
bool never_asks(const SysOp& op, const Asker& asker);

std::string approval_title(const SysOp& op, const Asker& asker = {});
std::string describe_sysop(const SysOp& op, const ApprovalLookups& lookups = {}, const Asker& asker = {});
// Empty when the card offers no session choice.
std::string session_label(const SysOp& op, const ApprovalLookups& lookups = {}, const Asker& asker = {});
std::string session_key(const SysOp& op);
// The session key prefixed with who asked.
std::string scoped_session_key(const SysOp& op, const Asker& asker);

// "<name> (<mime>, <size> bytes)", or "stored file #<id>" when it is gone.
std::string stored_file_label(std::int64_t id, const ApprovalLookups& lookups);

}  // namespace doskel::app::sysop
