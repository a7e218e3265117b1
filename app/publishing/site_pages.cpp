/*
 * Lists the account's pages with the library app each came from, and takes pages down.
 * account_pages gets the list from the server, makes one note key per page and hands the keys to
 * page_app_lookup, which reads the notes on several threads and drops ids of apps no longer in the
 * library. Pages, keys and ids stay in the same order, and the index alone ties them together.
 * current_app_pages filters that list, while unpublish_page changes the server first and the notes
 * after.
 */
#include "app/publishing/site_pages.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include "app/library/library_gate.hpp"
#include "app/publishing/shared_calls.hpp"
#include "app/publishing/site_publish.hpp"
#include "app/state/account/web_signin.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/account/account_calls.hpp"
#include "core/account/site_calls.hpp"

namespace doskel::app::publishing {

namespace {

namespace account = core::account;

// Upper bound on the reading threads of one lookup; fewer keys than this get one thread each.
constexpr std::size_t kLookupThreads = 8;

// A failed read, an absent note and a malformed number all give nullopt.
std::optional<std::int64_t> read_note_app(store::Store& store, const std::string& key) {
  auto value = store.meta_get(key);
  if (!value || !*value) return std::nullopt;
  return note_app_id(**value);
}

}  // namespace

store::ojson to_json(const PublishedPageEntry& entry) {
  const store::SitePage& page = entry.page;
  // Both arms of each conditional must be ojson to share a type; a default-made ojson is null, so
  // the key is present even without a value.
  return store::ojson{{"slug", page.slug},
                      {"title", page.title},
                      {"published_at", page.published_at},
                      {"url", page.url ? store::ojson(*page.url) : store::ojson()},
                      {"gun", page.gun ? store::to_json(*page.gun) : store::ojson()},
                      {"app_id", entry.app_id ? store::ojson(*entry.app_id) : store::ojson()}};
}

std::optional<std::int64_t> note_app_id(std::string_view value) {
  // from_chars reads a "-" but not a "+"; the digits are checked first so
  // nothing else (a space, a second sign) gets through.
  const bool minus = value.starts_with('-');
  const std::string_view digits = minus || value.starts_with('+') ? value.substr(1) : value;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // The sign stays on for a negative number and is dropped for "+": "-12" is read whole as -12,
  // "+12" as "12". "+-5" has already failed the digit check, and a number too large for 64 bits
  // fails in from_chars.
  const std::string_view number = minus ? value : digits;
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return id;
}

std::vector<std::optional<std::int64_t>> page_app_lookup(store::Store& store,
                                                         const std::vector<std::string>& keys,
                                                         const std::function<void(std::size_t)>& on_run) {
  std::vector<std::optional<std::int64_t>> ids(keys.size());
  if (keys.empty()) return ids;
  // Rounded up so that the runs never outnumber the threads: 20 keys give (20 + 7) / 8 = 3 per
  // run, so six runs of 3 and a last one of 2.
  const std::size_t run = (keys.size() + kLookupThreads - 1) / kLookupThreads;
  {
    // The block ends the workers' life: each jthread joins in its destructor, so every slot of ids
    // is written before the code below reads it.
    std::vector<std::jthread> workers;
    for (std::size_t start = 0; start < keys.size(); start += run) {
      const std::size_t end = std::min(keys.size(), start + run);
      if (on_run) on_run(end - start);
      // Each worker writes only its own run's slots.
      workers.emplace_back([&store, &keys, &ids, start, end] {
        for (std::size_t i = start; i < end; ++i) ids[i] = read_note_app(store, keys[i]);
      });
    }
  }
  std::vector<std::int64_t> found;
  for (const auto& id : ids)
    if (id) found.push_back(*id);
  std::sort(found.begin(), found.end());
  // Several pages can come from one app, so each id is asked for once; unique only drops
  // neighbours, hence the sort before it.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.empty()) return ids;
  auto live = store.apps_by_ids(found);
  // When this query fails, the ids go back as the notes gave them.
  if (!live) return ids;
  std::vector<std::int64_t> kept;
  for (const store::AppSummary& app : *live) kept.push_back(app.id);
  // binary_search below needs sorted ids, and the order of the answer is not relied on.
  std::sort(kept.begin(), kept.end());
  for (auto& id : ids)
    if (id && !std::binary_search(kept.begin(), kept.end(), *id)) id.reset();
  return ids;
}

Result<std::string> publish_set_handle(AppState& state, const std::string& handle) {
  auto client = publish_web_client(state);
  if (!client) return std::unexpected(client.error());
  auto answer = account::api_site_set_handle(**client, handle);
  if (!answer) return std::unexpected(answer.error());
  // get would throw on a value that is not a string, so the type is checked first and any other
  // answer falls back to the handle sent.
  if (answer->is_object())
    if (const auto held = answer->find("handle"); held != answer->end() && held->is_string())
      return held->get<std::string>();
  return handle;
}

Result<std::vector<PublishedPageEntry>> account_pages(AppState& state) {
  auto client = publish_web_client(state);
  if (!client) return std::unexpected(client.error());
  auto info = account::api_site_info(**client);
  if (!info) return std::unexpected(info.error());
  std::string site = info->site;
  while (site.ends_with('/')) site.pop_back();
  std::vector<std::string> keys;
  for (store::SitePage& page : info->pages) {
    // With site "host/" (slash already cut), handle "h" and slug "tea" this gives "host/h/tea".
    if (!page.url && info->handle) page.url = site + "/" + *info->handle + "/" + page.slug;
    keys.push_back(published_marker(page.slug));
  }
  // Sized even without a library, so that ids[i] below exists for each page.
  std::vector<std::optional<std::int64_t>> ids(keys.size());
  if (state.store) ids = page_app_lookup(*state.store, keys);
  std::vector<PublishedPageEntry> entries;
  for (std::size_t i = 0; i < info->pages.size(); ++i) entries.push_back({std::move(info->pages[i]), ids[i]});
  return entries;
}

Result<std::vector<PublishedPageEntry>> current_app_pages(AppState& state, std::uint64_t task) {
  auto app = require_task_app(state, task);
  if (!app) return std::unexpected(app.error());
  auto pages = account_pages(state);
  if (!pages) return std::unexpected(pages.error());
  // An empty app_id is unequal to any id, so pages of unknown origin are dropped too.
  std::erase_if(*pages, [&](const PublishedPageEntry& entry) { return entry.app_id != *app; });
  return pages;
}

Result<void> unpublish_page(AppState& state, const std::string& slug, bool delete_data) {
  auto client = publish_web_client(state);
  if (!client) return std::unexpected(client.error());
  const std::string_view trimmed = trim_unicode_space(slug);
  const std::string marker = published_marker(trimmed);
  // Read before the marker is deleted, since the marker is what leads to the app's own note.
  const std::optional<std::int64_t> app = state.store ? read_note_app(*state.store, marker) : std::nullopt;
  // A failed deletion returns here with all notes intact, so the call can be repeated.
  if (auto deleted = account::api_site_delete_page(**client, trimmed, delete_data); !deleted)
    return std::unexpected(deleted.error());
  if (!state.store) return {};
  store::Store& library = *state.store;
  library.meta_delete(marker);
  library.meta_delete(published_gun_key(trimmed));
  if (app) {
    const std::string key = published_app_key(*app);
    // The app's note goes only if it still names this page. If app 7 published "tea" and later
    // "jam", taking down "tea" leaves "published-app:7" at "jam".
    if (auto last = library.meta_get(key); last && *last && ascii_iequals(**last, trimmed))
      library.meta_delete(key);
  }
  return {};
}

}  // namespace doskel::app::publishing
