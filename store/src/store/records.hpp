// The library's plain records: what the store answers and accepts, what the
// commands hand to the front end and what the remote store exchanges with
// the account server. Every record crosses a boundary as JSON, so each has
// one reader (object or array form) and one writer (an object whose keys
// follow the declared field order).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doskel::store {

using ojson = nlohmann::ordered_json;

// One app of the library as lists show it.
struct AppSummary {
  std::int64_t id = 0;
  std::string title;
  std::string prompt;
  std::int64_t use_count = 0;
  std::int64_t created_at = 0;
  std::int64_t last_used_at = 0;
  std::optional<std::string> language;
  bool is_public = false;  // JSON key "public"
  bool downloaded = false;
  std::optional<std::string> category;
  std::optional<std::string> design_system;
  bool completed = false;
  bool operator==(const AppSummary&) const = default;
};

// An app with its score against a request; object form only, the app's
// fields at the top level beside "score".
struct Ranked {
  AppSummary app;
  float score = 0;
  bool operator==(const Ranked&) const = default;
};

struct AppsQuery {
  std::optional<std::uint64_t> limit;
  std::uint64_t offset = 0;
  std::string q;
  std::string category;
  std::string kind;
  std::string sort;
  bool operator==(const AppsQuery&) const = default;
};

struct AppsPage {
  std::vector<AppSummary> apps;
  std::optional<std::uint64_t> next;
  std::uint64_t total = 0;
  std::uint64_t all = 0;
  bool operator==(const AppsPage&) const = default;
};

struct VersionSummary {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string kind;
  std::string request;
  std::string title;
  std::int64_t html_bytes = 0;
  std::int64_t lines_added = 0;
  std::int64_t lines_removed = 0;
  std::string provider;
  std::string model;
  std::optional<std::int64_t> restored_from;
  std::int64_t created_at = 0;
  bool current = false;
  bool operator==(const VersionSummary&) const = default;
};

struct VersionList {
  std::int64_t app_id = 0;
  std::string title;
  std::string prompt;
  std::vector<VersionSummary> versions;  // newest first
  bool operator==(const VersionList&) const = default;
};

// One line of a comparison of two versions. JSON keys "tag", "text", "old",
// "new" (the line numbers are named old_line/new_line here).
struct Line {
  char32_t tag = U' ';  // ' ', '+', '-' or '~'
  std::string text;
  std::optional<std::uint64_t> old_line;
  std::optional<std::uint64_t> new_line;
  bool operator==(const Line&) const = default;
};

struct VersionDiff {
  std::int64_t version = 0;
  std::optional<std::int64_t> against;
  std::vector<Line> lines;
  bool operator==(const VersionDiff&) const = default;
};

struct DeleteOutcome {
  std::int64_t app_id = 0;
  std::optional<std::int64_t> version_id;
  std::string title;
  std::optional<std::int64_t> promoted;
  bool operator==(const DeleteOutcome&) const = default;
};

struct DeletedItem {
  std::int64_t app_id = 0;
  std::optional<std::int64_t> version_id;
  std::optional<std::int64_t> version;
  std::string title;
  std::string prompt;
  std::int64_t deleted_at = 0;
  std::int64_t versions = 0;
  bool operator==(const DeletedItem&) const = default;
};

// A node of a window tiling tree: a leaf is a window number (JSON integer),
// a split an object {"split", "sizes", "children"}.
struct Node {
  bool is_leaf = true;
  std::uint64_t window = 0;  // leaf
  std::string split;         // "right" or "down"
  std::vector<std::uint32_t> sizes;
  std::vector<Node> children;
  static Node leaf(std::uint64_t n) { return Node{true, n, {}, {}, {}}; }
  bool operator==(const Node&) const = default;
};

struct Window {
  std::string title;
  std::string html;
  bool shell = false;
  bool operator==(const Window&) const = default;
};

struct Windows {
  std::vector<Window> extra;
  std::uint64_t columns = 0;
  Node tree = Node::leaf(0);
  bool operator==(const Windows&) const = default;
};

struct CachedApp {
  std::int64_t id = 0;
  std::string title;
  std::string html;
  Windows windows;
  bool operator==(const CachedApp&) const = default;
};

struct PromptCost {
  std::int64_t ms = 0;
  std::int64_t tokens = 0;
  std::optional<std::string> model;  // the writer leaves the key out when absent
  bool operator==(const PromptCost&) const = default;
};

struct PromptThread {
  std::string text;
  std::vector<std::string> follow_ups;
  std::map<std::string, PromptCost> costs;  // keys in ascending byte order
  bool operator==(const PromptThread&) const = default;
};

// A connector's saved value; travels as the array [key, value, secret] only.
struct ConnectorValue {
  std::string key;
  std::string value;
  bool secret = false;
  bool operator==(const ConnectorValue&) const = default;
};

struct ConnectorState {
  std::string id;
  std::optional<bool> enabled;
  std::vector<ConnectorValue> values;
  std::optional<std::string> approval;
  bool operator==(const ConnectorState&) const = default;
};

struct VFile {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> folder_id;
  std::string mime;
  std::string kind;
  std::int64_t size = 0;
  std::string sha256;
  std::string description;
  std::vector<std::string> tags;
  std::string source;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> original_modified_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_opened_at;
  std::int64_t open_count = 0;
  bool operator==(const VFile&) const = default;
};

struct VFilePage {
  std::vector<VFile> files;
  std::optional<std::uint64_t> next;
  std::uint64_t total = 0;
  bool operator==(const VFilePage&) const = default;
};

struct VFolder {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const VFolder&) const = default;
};

// A named folder of the computer that the assistant may use.
struct Folder {
  std::string name;
  std::string path;
  bool operator==(const Folder&) const = default;
};

// The answer to storing a file: the file and whether it was stored anew;
// travels as the array [file, created] only.
struct VFileAdded {
  VFile file;
  bool created = false;
  bool operator==(const VFileAdded&) const = default;
};

// The metadata of a file to store.
struct NewVFile {
  std::string name;
  std::optional<std::int64_t> folder_id;
  std::string mime;
  std::string description;
  std::vector<std::string> tags;
  std::string source;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> original_modified_at;
  bool operator==(const NewVFile&) const = default;
};

// The query of a page of stored files.
struct VFileQuery {
  std::optional<std::int64_t> folder;
  std::string q;
  std::string sort;
  bool desc = false;
  std::optional<std::uint64_t> limit;
  std::uint64_t offset = 0;
  bool operator==(const VFileQuery&) const = default;
};

// The token totals of one turn.
struct TurnUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  bool operator==(const TurnUsage&) const = default;
};

// The statistics of one turn, stored as one row of `turns`.
struct TurnRecord {
  std::optional<std::int64_t> prompt_id;
  std::optional<std::int64_t> app_id;
  std::string provider;
  std::string model;
  std::string effort;
  bool from_library = false;
  bool fresh = false;
  std::string outcome;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  std::int64_t wait_ms = 0;
  std::int64_t lookup_ms = 0;
  std::optional<std::int64_t> first_token_ms;
  std::int64_t steps = 0;
  std::int64_t tool_calls = 0;
  std::int64_t renders = 0;
  std::int64_t html_bytes = 0;
  TurnUsage usage;
  std::optional<std::string> system_prompt;
  std::vector<std::string> prompt_sections;
  std::optional<std::string> prompt_hash;
  std::vector<std::string> prompt_misses;
  std::optional<std::vector<std::string>> tools_unused;
  std::optional<std::vector<std::string>> tools_offered;
  std::optional<std::vector<std::string>> tools_called;
  std::optional<std::vector<std::string>> tools_granted;
  std::optional<std::vector<ojson>> tool_requests;  // kept as given
  bool operator==(const TurnRecord&) const = default;
};

// One app as `app_infos` lists it; a JSON object with these keys.
struct AppInfo {
  std::int64_t id = 0;
  std::string title;
  std::string prompt;
  std::int64_t html_bytes = 0;
  std::int64_t use_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t last_used_at = 0;
  std::int64_t versions = 0;
  bool operator==(const AppInfo&) const = default;
};

// An app's current state or one of its versions, as `app_source` answers it.
struct AppSource {
  std::string title;
  std::string prompt;
  std::string html;
  std::int64_t version = 0;
  bool operator==(const AppSource&) const = default;
};

// Title and request chain of an app, as `meta` answers them.
struct AppMeta {
  std::string title;
  std::string prompt;
  bool operator==(const AppMeta&) const = default;
};

struct SecretRow {
  std::string connector;
  std::string key;
  std::string value;
  bool operator==(const SecretRow&) const = default;
};

struct ResealRow {
  std::string connector;
  std::string key;
  std::string old_value;
  std::string new_value;
  bool operator==(const ResealRow&) const = default;
};

using MetaPair = std::pair<std::string, std::string>;

// ---- reading and writing ----------------------------------------------

// A reading error names the first problem; nothing partly read survives.
template <class T>
using ReadResult = Result<T>;

ReadResult<AppSummary> read_app_summary(const ojson& value);
ReadResult<Ranked> read_ranked(const ojson& value);
ReadResult<AppsQuery> read_apps_query(const ojson& value);
ReadResult<AppsPage> read_apps_page(const ojson& value);
ReadResult<VersionSummary> read_version_summary(const ojson& value);
ReadResult<VersionList> read_version_list(const ojson& value);
ReadResult<Line> read_line(const ojson& value);
ReadResult<VersionDiff> read_version_diff(const ojson& value);
ReadResult<DeleteOutcome> read_delete_outcome(const ojson& value);
ReadResult<DeletedItem> read_deleted_item(const ojson& value);
ReadResult<Node> read_node(const ojson& value);
ReadResult<Window> read_window(const ojson& value);
ReadResult<Windows> read_windows(const ojson& value);
ReadResult<CachedApp> read_cached_app(const ojson& value);
ReadResult<PromptCost> read_prompt_cost(const ojson& value);
ReadResult<PromptThread> read_prompt_thread(const ojson& value);
ReadResult<ConnectorValue> read_connector_value(const ojson& value);
ReadResult<ConnectorState> read_connector_state(const ojson& value);
ReadResult<VFile> read_vfile(const ojson& value);
ReadResult<VFilePage> read_vfile_page(const ojson& value);
ReadResult<VFolder> read_vfolder(const ojson& value);
ReadResult<Folder> read_folder(const ojson& value);
ReadResult<VFileAdded> read_vfile_added(const ojson& value);
ReadResult<NewVFile> read_new_vfile(const ojson& value);
ReadResult<VFileQuery> read_vfile_query(const ojson& value);
ReadResult<TurnUsage> read_turn_usage(const ojson& value);
ReadResult<TurnRecord> read_turn_record(const ojson& value);
ReadResult<AppInfo> read_app_info(const ojson& value);

// Reads a `CachedApp` straight from JSON text, refusing an object that
// repeats a field's key (the account server's answer for a public app).
ReadResult<CachedApp> read_cached_app_text(std::string_view text);

ojson to_json(const AppSummary& v);
ojson to_json(const Ranked& v);
ojson to_json(const AppsQuery& v);
ojson to_json(const AppsPage& v);
ojson to_json(const VersionSummary& v);
ojson to_json(const VersionList& v);
ojson to_json(const Line& v);
ojson to_json(const VersionDiff& v);
ojson to_json(const DeleteOutcome& v);
ojson to_json(const DeletedItem& v);
ojson to_json(const Node& v);
ojson to_json(const Window& v);
ojson to_json(const Windows& v);
ojson to_json(const CachedApp& v);
ojson to_json(const PromptCost& v);
ojson to_json(const PromptThread& v);
ojson to_json(const ConnectorValue& v);  // the triple array
ojson to_json(const ConnectorState& v);
ojson to_json(const VFile& v);
ojson to_json(const VFilePage& v);
ojson to_json(const VFolder& v);
ojson to_json(const Folder& v);
ojson to_json(const VFileAdded& v);  // the pair array
ojson to_json(const NewVFile& v);
ojson to_json(const VFileQuery& v);
ojson to_json(const TurnUsage& v);
ojson to_json(const TurnRecord& v);
ojson to_json(const AppInfo& v);

// ---- list orders ---------------------------------------------------------

// Library apps sorted in memory: apps made here first, then by `sort`
// ("newest", "used", "name", anything else: last use), then highest id.
std::weak_ordering compare_apps(const AppSummary& a, const AppSummary& b, std::string_view sort);

// Stored files: by `sort` ("type", "size", "folder", "modified", anything
// else: lower-cased name), `descending` reversing that first key only; then
// lower-cased name, then id.
std::weak_ordering compare_files(const VFile& a, const VFile& b, std::string_view sort, bool descending);

// Texts compared character by character after each character's lower-case
// mapping, by code point; a prefix comes first.
std::weak_ordering compare_lowercase(std::string_view a, std::string_view b);

// Gallery apps sorted in memory. `P` has the fields id (int64), owner and
// title (text), updated (int64), rating (double) and ratings (int64).
template <class P>
std::weak_ordering compare_public_apps(const P& a, const P& b, std::string_view sort) {
  auto rating = [](double x, double y) {
    auto o = std::strong_order(x, y);
    return o == 0 ? std::weak_ordering::equivalent
                  : (o < 0 ? std::weak_ordering::less : std::weak_ordering::greater);
  };
  std::weak_ordering first = std::weak_ordering::equivalent;
  if (sort == "name") {
    first = compare_lowercase(a.title, b.title);
  } else if (sort == "ratings") {
    first = b.ratings <=> a.ratings;
    if (first == 0) first = rating(b.rating, a.rating);
  } else if (sort == "rating") {
    first = rating(b.rating, a.rating);
    if (first == 0) first = b.ratings <=> a.ratings;
    if (first == 0) first = b.updated <=> a.updated;
  } else {
    first = b.updated <=> a.updated;
  }
  if (first != 0) return first;
  auto owner = std::string_view(a.owner).compare(std::string_view(b.owner));
  if (owner != 0) return owner < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.id <=> b.id;
}

}  // namespace doskel::store
