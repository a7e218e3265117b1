#include "app/tools/sysop/approval_texts.hpp"

#include <bitset>

#include "app/tools/sysop/fill.hpp"
#include "app/tools/sysop/parse_sysop.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app::sysop {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang 15 (the fuzz build), which deduces no aggregate's
// template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::size_t kFolderWrite = 10;

const char* flag(bool value) { return value ? "true" : "false"; }

std::string host_or_this(const ParsedUrl& url) { return url.host.empty() ? "this host" : url.host; }

std::string access_word(core::connectors::ToolAccess access) {
  switch (access) {
    case core::connectors::ToolAccess::Read:
      return "Read";
    case core::connectors::ToolAccess::Change:
      return "Change";
    case core::connectors::ToolAccess::Send:
      return "Send";
  }
  return "Read";
}

std::string write_detail(const WriteFile& op) {
  const bool longer = utf8_length(op.content) > 600;
  return fill("{}\n\n{}{}", {op.path, utf8_prefix(op.content, 600), longer ? "\n…" : ""});
}

std::string invites_detail(const InvitesCreate& op) {
  std::string batch;
  if (op.name && op.user)
    batch = fill("Batch \"{}\", for {}, to pass on to friends.", {*op.name, *op.user});
  else if (op.user)
    batch = fill("For {}, to pass on to friends.", {*op.user});
  else if (op.name)
    batch = fill("Batch \"{}\".", {*op.name});
  const std::string codes =
      op.count == 1 ? "1 invite code" : fill("{} invite codes", {std::to_string(op.count)});
  std::string credit = op.credit_usd;
  if (credit.starts_with('$')) credit.erase(0, 1);
  return fill("{}. Each one makes a power-user account with ${} of model credit, once, within {} days.\n\n{}",
              {codes, credit, std::to_string(op.days), batch});
}

std::string code_ending(const std::string& code) {
  std::string kept;
  for (char c : code)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept.push_back(c);
  return kept.size() > 4 ? kept.substr(kept.size() - 4) : kept;
}

}  // namespace

bool in_never_ask_set(std::size_t variant) {
  static const std::bitset<33> set = [] {
    std::bitset<33> bits;
    for (std::size_t n : {6, 7, 8, 9, 10, 13, 16, 17, 18, 19, 26, 27, 28}) bits.set(n);
    return bits;
  }();
  return variant < set.size() && set.test(variant);
}

bool never_asks(const SysOp& op, const Asker& asker) {
  // A page writes into the person's folders only after they said so once.
  if (op.index() == kFolderWrite) return !asker.is_page();
  if (in_never_ask_set(op.index())) return true;
  if (const auto* save = std::get_if<VfileSave>(&op)) return save->data.kind == StoredFileData::Kind::Content;
  return false;
}

std::string stored_file_label(std::int64_t id, const ApprovalLookups& lookups) {
  if (lookups.vfile_get)
    if (auto file = lookups.vfile_get(id))
      return fill("{} ({}, {} bytes)", {file->name, file->mime, std::to_string(file->size)});
  return fill("stored file #{}", {std::to_string(id)});
}

std::string approval_title(const SysOp& op, const Asker& asker) {
  (void)asker;
  return std::visit(
      Overloaded{
          [](const ReadFile&) -> std::string { return "Read a file"; },
          [](const WriteFile&) -> std::string { return "Write a file"; },
          [](const ListDir&) -> std::string { return "List a folder"; },
          [](const HttpRequest&) -> std::string { return "Make a web request"; },
          [](const RunCommand&) -> std::string { return "Run a command"; },
          [](const OpenUrl&) -> std::string { return "Open a web page"; },
          [](const ListFolders&) -> std::string { return "Use a shared folder"; },
          [](const FolderList&) -> std::string { return "Use a shared folder"; },
          [](const FolderSearch&) -> std::string { return "Use a shared folder"; },
          [](const FolderRead&) -> std::string { return "Use a shared folder"; },
          [](const FolderWrite&) -> std::string { return "Use a shared folder"; },
          [](const FolderDelete&) -> std::string { return "Delete a file"; },
          [](const Grant&) -> std::string { return "Give the model a tool"; },
          [](const DatabaseExists&) -> std::string { return "Look for a database"; },
          [](const ConvertDatafileToDb&) -> std::string { return "Create a database"; },
          [](const VfileSave& save) -> std::string {
            return save.data.kind == StoredFileData::Kind::FromPath ? "Import a file into the database"
                                                                    : "Use stored files";
          },
          [](const CreatePresentation&) -> std::string { return "Create a presentation"; },
          [](const VfileList&) -> std::string { return "Use stored files"; },
          [](const VfileInfo&) -> std::string { return "Use stored files"; },
          [](const VfileRead&) -> std::string { return "Use stored files"; },
          [](const VfileOpen&) -> std::string { return "Open a stored file"; },
          [](const VfileExport&) -> std::string { return "Export a stored file"; },
          [](const VfileDelete&) -> std::string { return "Delete a stored file"; },
          [](const MediaAccess& media) -> std::string {
            if (media.audio && media.video) return "Use the camera and microphone";
            return media.video ? "Use the camera" : "Use the microphone";
          },
          [](const SpeechModelDownload&) -> std::string { return "Download a speech model"; },
          [](const MidiAccess& midi) -> std::string {
            return midi.sysex ? "Use MIDI devices, including system exclusive" : "Use MIDI devices";
          },
          [](const ListConnectors&) -> std::string { return "List connectors"; },
          [](const InvitesList&) -> std::string { return "Read invite codes"; },
          [](const InvitesShow&) -> std::string { return "Read invite codes"; },
          [](const InvitesCreate&) -> std::string { return "Make invite codes"; },
          [](const InvitesRevoke&) -> std::string { return "Withdraw an invite batch"; },
          [](const InvitesRevokeCode&) -> std::string { return "Withdraw an invite code"; },
          [](const ConnectorCall& call) -> std::string { return call.title; },
      },
      op);
}

std::string describe_sysop(const SysOp& op, const ApprovalLookups& lookups, const Asker& asker) {
  return std::visit(
      Overloaded{
          [](const ReadFile& o) -> std::string { return o.path; },
          [](const WriteFile& o) -> std::string { return write_detail(o); },
          [](const ListDir& o) -> std::string { return o.path; },
          [](const HttpRequest& o) -> std::string {
            return fill("{} {}", {o.method, o.url.text});
          },
          [](const RunCommand& o) -> std::string {
            return o.cwd ? fill("{}\n\nin {}", {o.command, *o.cwd}) : o.command;
          },
          [](const OpenUrl& o) -> std::string { return o.url.text; },
          [&](const FolderWrite& o) -> std::string {
            return asker.is_page() ? folder_display_path(o.target) : "";
          },
          [](const FolderDelete& o) -> std::string {
            return fill("{}\n\n{}", {folder_display_path(o.target), o.target.path});
          },
          [](const Grant& o) -> std::string {
            const std::string reason(trim_unicode_space(o.reason));
            return fill(
                "The model asks for {}, which it was not given for this request.{}\n\nAllowing it only lets "
                "the "
                "model ask: each command it runs still needs your approval.",
                {o.tool, reason.empty() ? "" : "\n\nThe model says: " + reason});
          },
          [](const DatabaseExists& o) -> std::string { return o.name; },
          [&](const ConvertDatafileToDb& o) -> std::string {
            return fill("{}\n\nTurn stored file #{} into a new SQLite database{}{}",
                        {stored_file_label(o.id, lookups), std::to_string(o.id),
                         o.name ? fill(" named \"{}\"", {*o.name}) : "",
                         o.replace ? ", replacing one of that name" : ""});
          },
          [](const VfileSave& o) -> std::string {
            if (o.data.kind != StoredFileData::Kind::FromPath) return "";
            return fill("Copy {} into the database as \"{}\"", {o.data.text, o.name});
          },
          [&](const VfileOpen& o) -> std::string { return stored_file_label(o.id, lookups); },
          [&](const VfileExport& o) -> std::string {
            return fill("{}\n\nto {}", {stored_file_label(o.id, lookups), o.path});
          },
          [&](const VfileDelete& o) -> std::string { return stored_file_label(o.id, lookups); },
          [](const MediaAccess&) -> std::string { return "This app wants to record from your device."; },
          [](const SpeechModelDownload& o) -> std::string {
            return fill(
                "This app wants to listen to you, and that takes a speech model. Download {} ({} MB)? It "
                "runs on "
                "this computer: nothing you say leaves it. You can choose another in /speech.",
                {o.model, std::to_string(o.size / 1048576)});
          },
          [](const MidiAccess& o) -> std::string {
            return o.sysex
                       ? "This app wants to play and listen to your MIDI devices, and to send and receive "
                         "system exclusive messages, which can change how a device is set up."
                       : "This app wants to play and listen to your MIDI devices.";
          },
          [](const InvitesCreate& o) -> std::string { return invites_detail(o); },
          [](const InvitesRevoke& o) -> std::string {
            return fill("Batch #{}: its unused codes stop working. Accounts made with it keep what they got.",
                        {std::to_string(o.id)});
          },
          [](const InvitesRevokeCode& o) -> std::string {
            return fill("The code ending {} stops working.", {code_ending(o.code)});
          },
          [&](const ConnectorCall& o) -> std::string {
            if (!lookups.describe_call) return "";
            return lookups.describe_call(o).value_or("");
          },
          [](const auto&) -> std::string { return ""; },
      },
      op);
}

std::string session_label(const SysOp& op, const ApprovalLookups& lookups, const Asker& asker) {
  return std::visit(
      Overloaded{
          [](const ReadFile&) -> std::string { return "Allow all reads this session"; },
          [](const WriteFile&) -> std::string { return "Allow writes to this file this session"; },
          [](const ListDir&) -> std::string { return "Allow all reads this session"; },
          [](const HttpRequest& o) -> std::string { return fill("Always allow {}", {host_or_this(o.url)}); },
          [](const RunCommand&) -> std::string { return "Allow this exact command this session"; },
          // A session answer to a page opening covers browsing that host in
          // this task only, not web requests to it.
          [](const OpenUrl& o) -> std::string {
            return fill("Allow {} this session", {host_or_this(o.url)});
          },
          [&](const FolderWrite&) -> std::string {
            return asker.is_page() ? "Allow this app to use it this session" : "";
          },
          [](const FolderDelete&) -> std::string { return "Allow deleting this file this session"; },
          [](const VfileSave& o) -> std::string {
            return o.data.kind == StoredFileData::Kind::FromPath ? "Allow imports this session" : "";
          },
          [](const VfileOpen&) -> std::string { return "Allow opening this file this session"; },
          [](const MediaAccess&) -> std::string { return "Allow this app to use it this session"; },
          [](const MidiAccess&) -> std::string { return "Allow this app to use it this session"; },
          [&](const ConnectorCall& o) -> std::string {
            std::string name = "this connector";
            if (lookups.connector_name)
              if (auto found = lookups.connector_name(o.connector)) name = *found;
            switch (o.access) {
              case core::connectors::ToolAccess::Read:
                return fill("Allow reading {} this session", {name});
              case core::connectors::ToolAccess::Change:
                return fill("Allow changes to {} this session", {name});
              case core::connectors::ToolAccess::Send:
                return "";
            }
            return "";
          },
          [](const auto&) -> std::string { return ""; },
      },
      op);
}

std::string session_key(const SysOp& op) {
  return std::visit(
      Overloaded{
          [](const ReadFile&) -> std::string { return "read"; },
          [](const WriteFile& o) -> std::string { return "write:" + o.path; },
          [](const ListDir&) -> std::string { return "read"; },
          [](const HttpRequest& o) -> std::string { return "http:" + o.url.host; },
          // The same command text in another folder is another command.
          [](const RunCommand& o) -> std::string {
            return o.cwd ? fill("run:{}\nin {}", {o.command, *o.cwd}) : "run:" + o.command;
          },
          [](const OpenUrl& o) -> std::string { return "browse:" + ascii_lower(o.url.host); },
          [](const FolderDelete& o) -> std::string { return "delete:" + o.target.path; },
          [](const Grant& o) -> std::string { return "grant:" + o.tool; },
          [](const ConvertDatafileToDb& o) -> std::string {
            return fill("db:create:{}", {std::to_string(o.id)});
          },
          [](const VfileSave&) -> std::string { return "vfile:import"; },
          [](const VfileOpen& o) -> std::string { return fill("vfile:open:{}", {std::to_string(o.id)}); },
          [](const VfileExport& o) -> std::string {
            return fill("vfile:export:{}:{}", {std::to_string(o.id), o.path});
          },
          [](const VfileDelete& o) -> std::string { return fill("vfile:delete:{}", {std::to_string(o.id)}); },
          [](const MediaAccess& o) -> std::string {
            return fill("media:{}:{}", {flag(o.audio), flag(o.video)});
          },
          [](const SpeechModelDownload& o) -> std::string { return "speech-model:" + o.model; },
          [](const MidiAccess& o) -> std::string { return fill("midi:{}", {flag(o.sysex)}); },
          [](const InvitesList&) -> std::string { return "invites:read"; },
          [](const InvitesShow&) -> std::string { return "invites:read"; },
          [](const InvitesCreate&) -> std::string { return "invites:create"; },
          [](const InvitesRevoke& o) -> std::string {
            return fill("invites:revoke:{}", {std::to_string(o.id)});
          },
          [](const InvitesRevokeCode& o) -> std::string { return "invites:revoke-code:" + o.code; },
          [](const ConnectorCall& o) -> std::string {
            return fill("connector:{}:{}", {o.connector, access_word(o.access)});
          },
          [](const auto&) -> std::string { return "folders"; },
      },
      op);
}

std::string scoped_session_key(const SysOp& op, const Asker& asker) {
  if (!asker.is_page()) return "agent\n" + session_key(op);
  return fill("{}\n{}\n{}", {asker.origin, asker.page, session_key(op)});
}

}  // namespace doskel::app::sysop
