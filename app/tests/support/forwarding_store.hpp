// A store that hands every operation to another one. A test derives from it
// and overrides the few operations whose failure it wants to see.
#pragma once

#include <memory>
#include <utility>

#include "store/store/store.hpp"

namespace doskel::store::testing {

class ForwardingStore : public Store {
 public:
  explicit ForwardingStore(StorePtr inner) : inner(std::move(inner)) {}

  std::string store_kind() const override { return inner->store_kind(); }
  std::string store_location() const override { return inner->store_location(); }
  Result<void> export_library(const std::string& path) override { return inner->export_library(path); }
  Result<void> replace_library(const std::string& path) override { return inner->replace_library(path); }
  Result<nlohmann::json> merge_library(const std::string& path) override {
    return inner->merge_library(path);
  }
  Result<void> reseal_secrets(const ResealFn& reseal, const std::vector<MetaPair>& meta) override {
    return inner->reseal_secrets(reseal, meta);
  }
  std::vector<std::string> allowed_hosts() override { return inner->allowed_hosts(); }
  void allow_host(const std::string& host) override { return inner->allow_host(host); }
  Result<void> remove_host(const std::string& host) override { return inner->remove_host(host); }
  std::vector<Folder> folders() override { return inner->folders(); }
  Result<void> add_folder(const std::string& name, const std::string& path) override {
    return inner->add_folder(name, path);
  }
  Result<void> remove_folder(const std::string& name) override { return inner->remove_folder(name); }
  Result<VFileAdded> vfile_add(const NewVFile& file, const Bytes& data) override {
    return inner->vfile_add(file, data);
  }
  std::optional<VFile> vfile_get(std::int64_t id) override { return inner->vfile_get(id); }
  std::optional<Bytes> vfile_data(std::int64_t id) override { return inner->vfile_data(id); }
  Result<std::vector<VFile>> vfile_list(const std::string& query, const std::string& mime,
                                        const std::string& tag, std::uint64_t limit) override {
    return inner->vfile_list(query, mime, tag, limit);
  }
  Result<bool> vfile_update(std::int64_t id, const std::string& name, const std::string& description,
                            const std::vector<std::string>& tags) override {
    return inner->vfile_update(id, name, description, tags);
  }
  void vfile_opened(std::int64_t id) override { return inner->vfile_opened(id); }
  Result<bool> vfile_delete(std::int64_t id) override { return inner->vfile_delete(id); }
  Result<std::vector<VFile>> vfile_folder(std::optional<std::int64_t> folder) override {
    return inner->vfile_folder(folder);
  }
  Result<bool> vfile_move(std::int64_t id, std::optional<std::int64_t> folder) override {
    return inner->vfile_move(id, folder);
  }
  Result<std::vector<VFolder>> vfolders() override { return inner->vfolders(); }
  Result<std::pair<VFolder, bool>> vfolder_create(std::optional<std::int64_t> parent,
                                                  const std::string& name) override {
    return inner->vfolder_create(parent, name);
  }
  Result<bool> vfolder_rename(std::int64_t id, const std::string& name) override {
    return inner->vfolder_rename(id, name);
  }
  Result<bool> vfolder_move(std::int64_t id, std::optional<std::int64_t> parent) override {
    return inner->vfolder_move(id, parent);
  }
  Result<bool> vfolder_delete(std::int64_t id) override { return inner->vfolder_delete(id); }
  Result<std::optional<std::string>> meta_get(const std::string& key) override {
    return inner->meta_get(key);
  }
  void meta_set(const std::string& key, const std::string& value) override {
    return inner->meta_set(key, value);
  }
  void meta_delete(const std::string& key) override { return inner->meta_delete(key); }
  std::vector<ConnectorValue> connector_values(const std::string& connector) override {
    return inner->connector_values(connector);
  }
  Result<void> set_connector_values(const std::string& connector,
                                    const std::vector<ConnectorValue>& values) override {
    return inner->set_connector_values(connector, values);
  }
  std::optional<bool> connector_enabled(const std::string& connector) override {
    return inner->connector_enabled(connector);
  }
  Result<void> set_connector_enabled(const std::string& connector, bool enabled) override {
    return inner->set_connector_enabled(connector, enabled);
  }
  Result<void> delete_all_connectors() override { return inner->delete_all_connectors(); }
  Result<void> delete_connector(const std::string& connector) override {
    return inner->delete_connector(connector);
  }
  std::optional<std::string> plugin_approval(const std::string& id) override {
    return inner->plugin_approval(id);
  }
  Result<void> set_plugin_approval(const std::string& id, const std::string& hash) override {
    return inner->set_plugin_approval(id, hash);
  }
  Result<std::vector<ConnectorState>> connector_states() override { return inner->connector_states(); }
  Result<std::int64_t> log_prompt(const std::string& text) override { return inner->log_prompt(text); }
  Result<void> link_prompt(std::int64_t prompt, std::int64_t app, bool from_cache) override {
    return inner->link_prompt(prompt, app, from_cache);
  }
  Result<std::int64_t> insert_app(const std::string& prompt, const std::string& title,
                                  const std::string& html, const std::string& provider,
                                  const std::string& model, const std::string& language) override {
    return inner->insert_app(prompt, title, html, provider, model, language);
  }
  Result<void> set_prompt(std::int64_t app, const std::string& prompt, const std::string& title) override {
    return inner->set_prompt(app, prompt, title);
  }
  Result<bool> set_app_title(std::int64_t app, const std::string& title) override {
    return inner->set_app_title(app, title);
  }
  Result<bool> set_app_completed(std::int64_t app, bool completed) override {
    return inner->set_app_completed(app, completed);
  }
  Result<bool> app_completed(std::int64_t app) override { return inner->app_completed(app); }
  Result<void> update_app(std::int64_t app, const std::string& request, const std::string& html,
                          const std::string& provider, const std::string& model) override {
    return inner->update_app(app, request, html, provider, model);
  }
  Result<std::optional<bool>> edit_app(std::int64_t app, const std::string& request, const std::string& html,
                                       const std::optional<std::string>& title) override {
    return inner->edit_app(app, request, html, title);
  }
  Result<std::vector<AppInfo>> app_infos(const std::string& query, std::uint64_t limit) override {
    return inner->app_infos(query, limit);
  }
  Result<std::optional<AppSource>> app_source(std::int64_t app,
                                              std::optional<std::int64_t> version) override {
    return inner->app_source(app, version);
  }
  std::optional<std::int64_t> version_row(std::int64_t app, std::int64_t version) override {
    return inner->version_row(app, version);
  }
  Result<std::optional<VersionList>> versions(std::int64_t app) override { return inner->versions(app); }
  Result<std::optional<VersionDiff>> version_diff(std::int64_t app, std::int64_t version) override {
    return inner->version_diff(app, version);
  }
  Result<std::optional<std::int64_t>> restore_version(std::int64_t app, std::int64_t version) override {
    return inner->restore_version(app, version);
  }
  Result<std::optional<std::int64_t>> step_version(std::int64_t app, std::int64_t delta) override {
    return inner->step_version(app, delta);
  }
  Result<void> touch(std::int64_t app) override { return inner->touch(app); }
  Result<std::optional<CachedApp>> get(std::int64_t app) override { return inner->get(app); }
  Result<std::vector<Ranked>> rank(const std::string& request, float threshold,
                                   std::uint64_t limit) override {
    return inner->rank(request, threshold, limit);
  }
  Result<std::vector<std::string>> recent_prompts(std::uint64_t limit) override {
    return inner->recent_prompts(limit);
  }
  Result<std::vector<PromptThread>> prompt_threads(std::uint64_t limit) override {
    return inner->prompt_threads(limit);
  }
  Result<void> set_prompt_root(std::int64_t prompt, std::optional<std::int64_t> root) override {
    return inner->set_prompt_root(prompt, root);
  }
  Result<std::uint64_t> delete_prompt(const std::string& text, bool thread) override {
    return inner->delete_prompt(text, thread);
  }
  Result<std::optional<std::int64_t>> find_by_html(const std::string& html) override {
    return inner->find_by_html(html);
  }
  Result<std::optional<AppMeta>> meta(std::int64_t app) override { return inner->meta(app); }
  Result<std::vector<AppSummary>> list_apps() override { return inner->list_apps(); }
  Result<bool> set_app_public(std::int64_t app, bool value) override {
    return inner->set_app_public(app, value);
  }
  Result<bool> app_public(std::int64_t app) override { return inner->app_public(app); }
  Result<std::vector<std::string>> categories() override { return inner->categories(); }
  Result<bool> set_app_category(std::int64_t app, const std::string& category) override {
    return inner->set_app_category(app, category);
  }
  Result<bool> set_app_design_system(std::int64_t app,
                                     const std::optional<std::string>& design_system) override {
    return inner->set_app_design_system(app, design_system);
  }
  Result<bool> set_app_citations(std::int64_t app, const std::string& citations) override {
    return inner->set_app_citations(app, citations);
  }
  Result<std::optional<std::string>> app_citations(std::int64_t app) override {
    return inner->app_citations(app);
  }
  Result<bool> set_app_anon_readable(std::int64_t app, bool value) override {
    return inner->set_app_anon_readable(app, value);
  }
  Result<bool> app_anon_readable(std::int64_t app) override { return inner->app_anon_readable(app); }
  Result<bool> set_app_prompts_public(std::int64_t app, bool value) override {
    return inner->set_app_prompts_public(app, value);
  }
  Result<bool> app_prompts_public(std::int64_t app) override { return inner->app_prompts_public(app); }
  Result<bool> set_app_description(std::int64_t app, const std::string& description) override {
    return inner->set_app_description(app, description);
  }
  Result<std::optional<std::string>> app_description(std::int64_t app) override {
    return inner->app_description(app);
  }
  Result<bool> set_app_thumb(std::int64_t app, const std::optional<std::string>& picture) override {
    return inner->set_app_thumb(app, picture);
  }
  Result<std::optional<std::string>> app_thumb(std::int64_t app) override { return inner->app_thumb(app); }
  Result<std::vector<std::pair<std::int64_t, std::string>>> app_thumbs() override {
    return inner->app_thumbs();
  }
  Result<std::vector<std::pair<std::int64_t, std::string>>> app_thumb_revs() override {
    return inner->app_thumb_revs();
  }
  Result<std::vector<AppSummary>> app_briefs(std::uint64_t limit) override {
    return inner->app_briefs(limit);
  }
  Result<std::vector<AppSummary>> suggest_apps(const std::string& needle, std::uint64_t limit) override {
    return inner->suggest_apps(needle, limit);
  }
  Result<std::vector<std::int64_t>> take_gone_apps() override { return inner->take_gone_apps(); }
  Result<AppsPage> apps_page(const AppsQuery& query) override { return inner->apps_page(query); }
  Result<std::vector<std::pair<std::int64_t, std::string>>> app_revs() override { return inner->app_revs(); }
  Result<std::vector<AppSummary>> apps_by_ids(const std::vector<std::int64_t>& ids) override {
    return inner->apps_by_ids(ids);
  }
  Result<VFilePage> vfile_page(const VFileQuery& query) override { return inner->vfile_page(query); }
  Result<void> set_windows(std::int64_t app, const Windows& windows) override {
    return inner->set_windows(app, windows);
  }
  Result<std::optional<DeleteOutcome>> delete_current(std::int64_t app) override {
    return inner->delete_current(app);
  }
  Result<std::optional<std::string>> restore_deleted(std::int64_t app,
                                                     std::optional<std::int64_t> version) override {
    return inner->restore_deleted(app, version);
  }
  Result<std::vector<DeletedItem>> deleted_items() override { return inner->deleted_items(); }
  Result<bool> purge(std::int64_t app, std::optional<std::int64_t> version) override {
    return inner->purge(app, version);
  }
  Result<std::uint64_t> purge_all() override { return inner->purge_all(); }
  Result<bool> delete_app(std::int64_t app) override { return inner->delete_app(app); }
  Result<std::int64_t> count_apps() override { return inner->count_apps(); }
  Result<void> clear_apps() override { return inner->clear_apps(); }
  Result<std::vector<SecretRow>> secret_rows() override { return inner->secret_rows(); }
  Result<void> apply_reseal(const std::vector<ResealRow>& rows, const std::vector<MetaPair>& meta) override {
    return inner->apply_reseal(rows, meta);
  }
  Result<void> insert_turn(const TurnRecord& turn) override { return inner->insert_turn(turn); }
  Result<nlohmann::json> stats() override { return inner->stats(); }
  Result<PageEntry> add_page_with_request(const std::string& request, const std::string& title,
                                          const std::string& html, const std::string& provider,
                                          const std::string& model) override {
    return inner->add_page_with_request(request, title, html, provider, model);
  }

 protected:
  StorePtr inner;
};

}  // namespace doskel::store::testing
