// The one interface through which the whole system reads and changes the
// library. Two implementations exist: the local SQLite file and the account
// server's remote store. Operations keep a fixed order (their slot), and
// each slot carries the name under which the remote store calls it.
//
// Every operation works on the rows of one owner and blocks its thread until
// done. A few operations answer a plain value: their failures are reported
// elsewhere (a diagnostic line) and the caller gets the empty answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/apps.hpp"
#include "store/store/records/connectors.hpp"
#include "store/store/records/files.hpp"
#include "store/store/records/prompts.hpp"
#include "store/store/records/turns.hpp"
#include "store/store/records/versions.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::store {

using Bytes = std::vector<std::uint8_t>;

// Re-seals one secret: (context "<connector>/<key>", sealed value) to the new
// sealed value or an error text. Must not call the store.
// An app found or added for a page.
struct PageEntry {
  std::int64_t id = 0;
  bool added = false;
};

using ResealFn = std::function<Result<std::string>(const std::string& context, const std::string& sealed)>;

inline constexpr std::size_t kStoreOperationCount = 102;

// The operation names in slot order; the remote store's call names.
inline constexpr std::array<std::string_view, kStoreOperationCount> kStoreOperationNames = {
    "store_kind",
    "store_location",
    "export_library",
    "replace_library",
    "merge_library",
    "reseal_secrets",
    "allowed_hosts",
    "allow_host",
    "remove_host",
    "folders",
    "add_folder",
    "remove_folder",
    "vfile_add",
    "vfile_get",
    "vfile_data",
    "vfile_list",
    "vfile_update",
    "vfile_opened",
    "vfile_delete",
    "vfile_folder",
    "vfile_move",
    "vfolders",
    "vfolder_create",
    "vfolder_rename",
    "vfolder_move",
    "vfolder_delete",
    "meta_get",
    "meta_set",
    "meta_delete",
    "connector_values",
    "set_connector_values",
    "connector_enabled",
    "set_connector_enabled",
    "delete_all_connectors",
    "delete_connector",
    "plugin_approval",
    "set_plugin_approval",
    "connector_states",
    "log_prompt",
    "link_prompt",
    "insert_app",
    "set_prompt",
    "set_app_title",
    "set_app_completed",
    "app_completed",
    "update_app",
    "edit_app",
    "app_infos",
    "app_source",
    "version_row",
    "versions",
    "version_diff",
    "restore_version",
    "step_version",
    "touch",
    "get",
    "rank",
    "recent_prompts",
    "prompt_threads",
    "set_prompt_root",
    "delete_prompt",
    "find_by_html",
    "meta",
    "list_apps",
    "set_app_public",
    "app_public",
    "categories",
    "set_app_category",
    "set_app_design_system",
    "set_app_citations",
    "app_citations",
    "set_app_anon_readable",
    "app_anon_readable",
    "set_app_prompts_public",
    "app_prompts_public",
    "set_app_description",
    "app_description",
    "set_app_thumb",
    "app_thumb",
    "app_thumbs",
    "app_thumb_revs",
    "app_briefs",
    "apps_page",
    "app_revs",
    "apps_by_ids",
    "vfile_page",
    "set_windows",
    "delete_current",
    "restore_deleted",
    "deleted_items",
    "purge",
    "purge_all",
    "delete_app",
    "count_apps",
    "clear_apps",
    "secret_rows",
    "apply_reseal",
    "insert_turn",
    "stats",
    "add_page_with_request",
    "suggest_apps",
    "take_gone_apps",
};

// The slot of an operation name, or none.
std::optional<std::size_t> store_operation_slot(std::string_view name);

class Store {
 public:
  virtual ~Store() = default;

  // 0-5: the store itself and the whole library.
  virtual std::string store_kind() const = 0;
  virtual std::string store_location() const = 0;
  virtual Result<void> export_library(const std::string& path) = 0;
  virtual Result<void> replace_library(const std::string& path) = 0;
  virtual Result<nlohmann::json> merge_library(const std::string& path) = 0;
  virtual Result<void> reseal_secrets(const ResealFn& reseal, const std::vector<MetaPair>& meta) = 0;

  // 6-11: allowed hosts and shared folders.
  virtual std::vector<std::string> allowed_hosts() = 0;  // failure: empty
  virtual void allow_host(const std::string& host) = 0;  // failure: ignored
  // Taking a permission away reports its failure: the caller must not
  // believe a host is blocked when it is still allowed.
  virtual Result<void> remove_host(const std::string& host) = 0;
  virtual std::vector<Folder> folders() = 0;  // failure: empty
  virtual Result<void> add_folder(const std::string& name, const std::string& path) = 0;
  virtual Result<void> remove_folder(const std::string& name) = 0;

  // 12-25: stored files and their folders.
  virtual Result<VFileAdded> vfile_add(const NewVFile& file, const Bytes& data) = 0;
  virtual std::optional<VFile> vfile_get(std::int64_t id) = 0;   // failure: none
  virtual std::optional<Bytes> vfile_data(std::int64_t id) = 0;  // failure: none
  virtual Result<std::vector<VFile>> vfile_list(const std::string& query, const std::string& mime,
                                                const std::string& tag, std::uint64_t limit) = 0;
  virtual Result<bool> vfile_update(std::int64_t id, const std::string& name, const std::string& description,
                                    const std::vector<std::string>& tags) = 0;
  virtual void vfile_opened(std::int64_t id) = 0;  // failure: ignored
  virtual Result<bool> vfile_delete(std::int64_t id) = 0;
  virtual Result<std::vector<VFile>> vfile_folder(std::optional<std::int64_t> folder) = 0;
  virtual Result<bool> vfile_move(std::int64_t id, std::optional<std::int64_t> folder) = 0;
  virtual Result<std::vector<VFolder>> vfolders() = 0;
  virtual Result<std::pair<VFolder, bool>> vfolder_create(std::optional<std::int64_t> parent,
                                                          const std::string& name) = 0;
  virtual Result<bool> vfolder_rename(std::int64_t id, const std::string& name) = 0;
  virtual Result<bool> vfolder_move(std::int64_t id, std::optional<std::int64_t> parent) = 0;
  virtual Result<bool> vfolder_delete(std::int64_t id) = 0;

  // 26-28: meta values.
  // None when the key is absent; a failed read is an error, never "absent"
  // (a vault value that could not be read must not look unset).
  virtual Result<std::optional<std::string>> meta_get(const std::string& key) = 0;
  virtual void meta_set(const std::string& key, const std::string& value) = 0;  // failure: ignored
  virtual void meta_delete(const std::string& key) = 0;                         // failure: ignored

  // 29-37: connector settings and plug-in approvals.
  virtual std::vector<ConnectorValue> connector_values(const std::string& connector) = 0;  // failure: empty
  virtual Result<void> set_connector_values(const std::string& connector,
                                            const std::vector<ConnectorValue>& values) = 0;
  virtual std::optional<bool> connector_enabled(const std::string& connector) = 0;  // failure: none
  // Switching a connector off or deleting it takes a permission away, so
  // these report their failures.
  virtual Result<void> set_connector_enabled(const std::string& connector, bool enabled) = 0;
  virtual Result<void> delete_all_connectors() = 0;
  virtual Result<void> delete_connector(const std::string& connector) = 0;
  virtual std::optional<std::string> plugin_approval(const std::string& id) = 0;  // failure: none
  // A lost approval must not pass for a recorded one, so the write reports.
  virtual Result<void> set_plugin_approval(const std::string& id, const std::string& hash) = 0;
  virtual Result<std::vector<ConnectorState>> connector_states() = 0;

  // 38-62: requests, apps and their versions.
  virtual Result<std::int64_t> log_prompt(const std::string& text) = 0;
  virtual Result<void> link_prompt(std::int64_t prompt, std::int64_t app, bool from_cache) = 0;
  virtual Result<std::int64_t> insert_app(const std::string& prompt, const std::string& title,
                                          const std::string& html, const std::string& provider,
                                          const std::string& model, const std::string& language) = 0;
  virtual Result<void> set_prompt(std::int64_t app, const std::string& prompt, const std::string& title) = 0;
  virtual Result<bool> set_app_title(std::int64_t app, const std::string& title) = 0;
  virtual Result<bool> set_app_completed(std::int64_t app, bool completed) = 0;
  virtual Result<bool> app_completed(std::int64_t app) = 0;
  virtual Result<void> update_app(std::int64_t app, const std::string& request, const std::string& html,
                                  const std::string& provider, const std::string& model) = 0;
  virtual Result<std::optional<bool>> edit_app(std::int64_t app, const std::string& request,
                                               const std::string& html,
                                               const std::optional<std::string>& title) = 0;
  virtual Result<std::vector<AppInfo>> app_infos(const std::string& query, std::uint64_t limit) = 0;
  virtual Result<std::optional<AppSource>> app_source(std::int64_t app,
                                                      std::optional<std::int64_t> version) = 0;
  virtual std::optional<std::int64_t> version_row(std::int64_t app,
                                                  std::int64_t version) = 0;  // failure: none
  virtual Result<std::optional<VersionList>> versions(std::int64_t app) = 0;
  virtual Result<std::optional<VersionDiff>> version_diff(std::int64_t app, std::int64_t version) = 0;
  virtual Result<std::optional<std::int64_t>> restore_version(std::int64_t app, std::int64_t version) = 0;
  virtual Result<std::optional<std::int64_t>> step_version(std::int64_t app, std::int64_t delta) = 0;
  virtual Result<void> touch(std::int64_t app) = 0;
  virtual Result<std::optional<CachedApp>> get(std::int64_t app) = 0;
  virtual Result<std::vector<Ranked>> rank(const std::string& request, float threshold,
                                           std::uint64_t limit) = 0;
  virtual Result<std::vector<std::string>> recent_prompts(std::uint64_t limit) = 0;
  virtual Result<std::vector<PromptThread>> prompt_threads(std::uint64_t limit) = 0;
  virtual Result<void> set_prompt_root(std::int64_t prompt, std::optional<std::int64_t> root) = 0;
  virtual Result<std::uint64_t> delete_prompt(const std::string& text, bool thread) = 0;
  virtual Result<std::optional<std::int64_t>> find_by_html(const std::string& html) = 0;
  virtual Result<std::optional<AppMeta>> meta(std::int64_t app) = 0;

  // 63-86: listing and attributes of apps.
  virtual Result<std::vector<AppSummary>> list_apps() = 0;
  virtual Result<bool> set_app_public(std::int64_t app, bool value) = 0;
  virtual Result<bool> app_public(std::int64_t app) = 0;
  virtual Result<std::vector<std::string>> categories() = 0;
  virtual Result<bool> set_app_category(std::int64_t app, const std::string& category) = 0;
  virtual Result<bool> set_app_design_system(std::int64_t app,
                                             const std::optional<std::string>& design_system) = 0;
  virtual Result<bool> set_app_citations(std::int64_t app, const std::string& citations) = 0;
  virtual Result<std::optional<std::string>> app_citations(std::int64_t app) = 0;
  virtual Result<bool> set_app_anon_readable(std::int64_t app, bool value) = 0;
  virtual Result<bool> app_anon_readable(std::int64_t app) = 0;
  virtual Result<bool> set_app_prompts_public(std::int64_t app, bool value) = 0;
  virtual Result<bool> app_prompts_public(std::int64_t app) = 0;
  virtual Result<bool> set_app_description(std::int64_t app, const std::string& description) = 0;
  virtual Result<std::optional<std::string>> app_description(std::int64_t app) = 0;
  virtual Result<bool> set_app_thumb(std::int64_t app, const std::optional<std::string>& picture) = 0;
  virtual Result<std::optional<std::string>> app_thumb(std::int64_t app) = 0;
  virtual Result<std::vector<std::pair<std::int64_t, std::string>>> app_thumbs() = 0;
  virtual Result<std::vector<std::pair<std::int64_t, std::string>>> app_thumb_revs() = 0;
  virtual Result<std::vector<AppSummary>> app_briefs(std::uint64_t limit) = 0;
  virtual Result<AppsPage> apps_page(const AppsQuery& query) = 0;
  virtual Result<std::vector<std::pair<std::int64_t, std::string>>> app_revs() = 0;
  virtual Result<std::vector<AppSummary>> apps_by_ids(const std::vector<std::int64_t>& ids) = 0;
  virtual Result<VFilePage> vfile_page(const VFileQuery& query) = 0;
  virtual Result<void> set_windows(std::int64_t app, const Windows& windows) = 0;

  // 87-94: the trash and removal.
  virtual Result<std::optional<DeleteOutcome>> delete_current(std::int64_t app) = 0;
  virtual Result<std::optional<std::string>> restore_deleted(std::int64_t app,
                                                             std::optional<std::int64_t> version) = 0;
  virtual Result<std::vector<DeletedItem>> deleted_items() = 0;
  virtual Result<bool> purge(std::int64_t app, std::optional<std::int64_t> version) = 0;
  virtual Result<std::uint64_t> purge_all() = 0;
  virtual Result<bool> delete_app(std::int64_t app) = 0;
  virtual Result<std::int64_t> count_apps() = 0;
  virtual Result<void> clear_apps() = 0;

  // 95-98: secrets and statistics.
  virtual Result<std::vector<SecretRow>> secret_rows() = 0;
  virtual Result<void> apply_reseal(const std::vector<ResealRow>& rows,
                                    const std::vector<MetaPair>& meta) = 0;
  virtual Result<void> insert_turn(const TurnRecord& turn) = 0;
  virtual Result<nlohmann::json> stats() = 0;

  // 99: a page taken from a file. The owner's live app whose page is
  // exactly `html` (added false); else a new app with its first version and
  // `request` logged and linked to it, all in one transaction, so that no
  // stop leaves an app without its request.
  virtual Result<PageEntry> add_page_with_request(const std::string& request, const std::string& title,
                                                  const std::string& html, const std::string& provider,
                                                  const std::string& model) = 0;
  // 100: the message box's saved apps for a typed text: at most `limit` live
  // apps whose lower-cased title holds `needle` (already lower-cased), most
  // recently used first, each with its first request; an app whose request
  // is empty, a typed command or one an earlier app gave is left out.
  virtual Result<std::vector<AppSummary>> suggest_apps(const std::string& needle, std::uint64_t limit) = 0;
  // 101: the numbers of the owner's apps gone for good since the last call,
  // each once; the list is empty afterwards. Pages' storage spaces are keyed
  // by these numbers and are kept outside the library, by whoever asks.
  virtual Result<std::vector<std::int64_t>> take_gone_apps() = 0;
};

using StorePtr = std::shared_ptr<Store>;

}  // namespace doskel::store
