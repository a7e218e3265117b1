// One checked operation on the computer, the library or the account server.
// Every call that reaches outside the process is turned into one of these
// first, so the approval and the executor never read raw arguments again.
// Each alternative has one row in the operation table (app/agent/tools/ops/),
// which lists the rows in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connectors/connector.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app::sysop {

// An absolute http(s) address as written back by the URL parser.
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string host;  // as the parser gives it; empty when there is none
};

// A place inside a shared folder after checking; the file need not exist.
struct FolderTarget {
  std::string folder;  // the name as configured
  std::string root;    // the configured path, home-expanded
  std::string path;    // root joined with the checked relative parts
  // Where the root led when the call was checked, and that folder's
  // identity: a call that runs after the person's card must find the same
  // folder there.
  std::string real_root;
  std::uint64_t root_device = 0;
  std::uint64_t root_inode = 0;
};

struct StoredFileData {
  enum class Kind { Content, FromPath };
  Kind kind = Kind::Content;
  std::string text;  // the content, or the expanded path
};

struct ReadFile {
  std::string path;
  bool base64 = false;
};
struct WriteFile {
  std::string path;
  std::string content;
};
struct ListDir {
  std::string path;
};
struct HttpRequest {
  ParsedUrl url;
  std::string method;
  std::optional<nlohmann::json> headers;
  std::optional<std::string> body;
  bool base64 = false;
};
struct RunCommand {
  std::string command;
  std::optional<std::string> cwd;
};
struct OpenUrl {
  ParsedUrl url;
};
struct ListFolders {
  std::vector<store::Folder> folders;
};
struct FolderList {
  FolderTarget target;
  std::uint32_t limit = 200;
  std::vector<std::string> extensions;
};
struct FolderSearch {
  FolderTarget target;
  std::string query;
  std::vector<std::string> extensions;
  std::uint32_t limit = 200;
  bool include_dirs = false;
};
struct FolderRead {
  FolderTarget target;
  bool base64 = false;
};
struct FolderWrite {
  FolderTarget target;
  std::string content;
  bool base64 = false;
};
struct FolderDelete {
  FolderTarget target;
};
struct Grant {
  std::string tool;
  std::string reason;
};
struct DatabaseExists {
  std::string name;
  std::vector<store::Folder> folders;
};
struct ConvertDatafileToDb {
  std::int64_t id = 0;
  std::optional<std::string> name;
  bool replace = false;
};
struct VfileSave {
  StoredFileData data;
  std::string name;
  std::optional<std::string> mime;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> source;
  bool base64 = false;
};
struct CreatePresentation {
  std::string name;
  std::string script;
  std::optional<std::string> description;
  std::vector<std::string> tags;
};
struct VfileList {
  std::string query;
  std::string mime;
  std::string tag;
  std::uint32_t limit = 50;
};
struct VfileInfo {
  std::int64_t id = 0;
};
struct VfileRead {
  std::int64_t id = 0;
  bool base64 = false;
};
struct VfileOpen {
  std::int64_t id = 0;
};
struct VfileExport {
  std::int64_t id = 0;
  std::string path;
};
struct VfileDelete {
  std::int64_t id = 0;
};
struct MediaAccess {
  bool audio = false;
  bool video = false;
};
struct SpeechModelDownload {
  std::string model;
  std::uint64_t size = 0;
};
struct MidiAccess {
  bool sysex = false;
};
struct ListConnectors {};
struct InvitesList {
  std::optional<std::string> user;
};
struct InvitesShow {
  std::int64_t id = 0;
};
struct InvitesCreate {
  std::optional<std::string> name;
  std::optional<std::string> user;
  std::uint32_t count = 10;
  std::uint32_t days = 30;
  std::string credit_usd = "100";
};
struct InvitesRevoke {
  std::int64_t id = 0;
};
struct InvitesRevokeCode {
  std::string code;
};
struct ConnectorCall {
  std::string connector;
  std::string tool;
  std::string title;
  core::connectors::ToolAccess access = core::connectors::ToolAccess::Read;
  nlohmann::json args = nlohmann::json::object();
};

// A page's question to a model away from this computer, sent only once the
// person has read it: the page shows personal data revealed from
// placeholders, and could have put it into the question in a form the
// scrubber cannot see.
struct AskModel {
  std::string text;
};

using SysOp = std::variant<ReadFile, WriteFile, ListDir, HttpRequest, RunCommand, OpenUrl, ListFolders,
                           FolderList, FolderSearch, FolderRead, FolderWrite, FolderDelete, Grant,
                           DatabaseExists, ConvertDatafileToDb, VfileSave, CreatePresentation, VfileList,
                           VfileInfo, VfileRead, VfileOpen, VfileExport, VfileDelete, MediaAccess,
                           SpeechModelDownload, MidiAccess, ListConnectors, InvitesList, InvitesShow,
                           InvitesCreate, InvitesRevoke, InvitesRevokeCode, ConnectorCall, AskModel>;

static_assert(std::variant_size_v<SysOp> == 34);

}  // namespace doskel::app::sysop
