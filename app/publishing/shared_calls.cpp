/*
 * Finds where an app's shared data lives, trying the nearest source first: the library's notes,
 * then the account server's page list, and last a draft form built from the app's own declaration.
 * shared_data_location walks this path, with published_page_slug telling it which page, if any, is
 * still the app's. A space learned from the server is written back as a note, so the next call
 * stops at the library. The slug cache is shared by all threads of the process and guarded by its
 * own mutex.
 */
#include "app/publishing/shared_calls.hpp"

#include <map>
#include <mutex>

#include "app/library/library_gate.hpp"
#include "app/state/account/web_signin.hpp"
#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "core/account/account_calls.hpp"
#include "core/account/inbox_calls.hpp"
#include "core/publishing/shared/shared_collections.hpp"
#include "store/sqlite/library_transfer.hpp"

namespace doskel::app::publishing {
namespace {

using ojson = nlohmann::ordered_json;

// It only saves reading "published-app:<app>"; every hit is checked
// against the library's "published:<slug>" before it is trusted.
struct PublishedSlugCache {
  std::mutex lock;
  std::map<std::int64_t, std::string> slugs;
};

PublishedSlugCache& published_slug_cache() {
  static PublishedSlugCache cache;
  return cache;
}

// A failed read and an absent note both come back as nullopt, so callers cannot tell them apart.
std::optional<std::string> library_note(store::Store& library, const std::string& key) {
  auto value = library.meta_get(key);
  return value ? *value : std::nullopt;
}

// The ids are compared as text, and an absent note equals no id. If app 9 publishes over app 7's
// page "tea", "published:tea" holds "9" and the check fails for app 7, though "published-app:7"
// still says "tea".
bool page_comes_from(store::Store& library, std::string_view slug, std::int64_t app_id) {
  return library_note(library, published_key(slug)) == std::to_string(app_id);
}

// {"gun": {"owner", "uid"}} from a note "<owner>/<uid>", split at its first "/".
std::optional<ojson> space_of_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  const auto slash = note->find('/');
  // A note without "/" names no space, and the caller goes on to its next source; "a/" still
  // counts, with an empty uid.
  if (slash == std::string::npos) return std::nullopt;
  return ojson{{"gun", {{"owner", note->substr(0, slash)}, {"uid", note->substr(slash + 1)}}}};
}

}  // namespace

// Both slug keys pass through here, so " Tea " and "tea" share the note "published:tea".
std::string normalised_slug(std::string_view slug) { return unicode_lower_lossy(trim_unicode_space(slug)); }
std::string app_uid_key(std::int64_t app_id) { return "app-uid:" + std::to_string(app_id); }
std::string published_app_key(std::int64_t app_id) { return "published-app:" + std::to_string(app_id); }
std::string published_key(std::string_view slug) { return "published:" + normalised_slug(slug); }
std::string published_gun_key(std::string_view slug) { return "published-gun:" + normalised_slug(slug); }

Result<std::string> shared_app_uid(store::Store& library, std::int64_t app_id) {
  const std::string key = app_uid_key(app_id);
  if (auto kept = library_note(library, key)) return *kept;
  auto uid = store::random_uuid_hex();
  if (!uid) return std::unexpected(uid.error());
  library.meta_set(key, *uid);
  // The store does not report a failed write: only reading it back tells.
  if (library_note(library, key) != *uid) return fail(std::string(kCouldNotSaveToLibrary));
  return *uid;
}

std::optional<std::string> published_page_slug(store::Store& library, std::int64_t app_id) {
  PublishedSlugCache& cache = published_slug_cache();
  {
    std::lock_guard guard(cache.lock);
    // The hit is checked while the lock is held, because the iterator is only good as long as no
    // other thread erases the entry. A stale hit falls through to the library's own note.
    if (const auto hit = cache.slugs.find(app_id); hit != cache.slugs.end())
      if (page_comes_from(library, hit->second, app_id)) return hit->second;
  }
  const std::optional<std::string> slug = library_note(library, published_app_key(app_id));
  if (!slug) return std::nullopt;
  const bool ours = page_comes_from(library, *slug, app_id);
  // The lock is taken again only after the library reads above, and covers just the change to the
  // map.
  std::lock_guard guard(cache.lock);
  if (!ours) {
    cache.slugs.erase(app_id);
    return std::nullopt;
  }
  cache.slugs[app_id] = *slug;
  return slug;
}

Result<ojson> unpublished_shared_info(store::Store& library, std::int64_t app_id) {
  auto app = library.get(app_id);
  if (!app) return std::unexpected(app.error());
  if (!*app) return fail(kAppGone);
  auto uid = shared_app_uid(library, app_id);
  if (!uid) return std::unexpected(uid.error());
  // "collections" starts as an empty object, so an app that declares nothing, or whose declaration
  // yields only an error, still answers with that key.
  ojson answer = {{"unpublished", true}, {"app", *uid}, {"collections", ojson::object()}};
  if (const auto declared = core::publishing::parse_shared_collections((*app)->html)) {
    if (declared->contains("error")) answer["error"] = declared->at("error");
    if (declared->contains("collections")) answer["collections"] = declared->at("collections");
  }
  return answer;
}

Result<ojson> shared_data_location(AppState& state, std::int64_t app_id) {
  if (!state.store) return fail("The library is not available.");
  store::Store& library = *state.store;
  std::optional<std::string> slug = published_page_slug(library, app_id);
  std::optional<std::string> note;
  if (slug) note = library_note(library, published_gun_key(*slug));
  // The page's own space note wins; the note kept under the app's id is read only when the page
  // has none or there is no page.
  if (!note) note = library_note(library, core::account::gun_space_key(app_id));
  if (auto space = space_of_note(note)) return *space;

  slug = published_page_slug(library, app_id);
  if (!slug) return unpublished_shared_info(library, app_id);
  // Signed out, or a server that keeps no shared data: the page keeps
  // working from its draft.
  auto client = publish_web_client(state);
  if (!client || !(*client)->gun_relay()) return unpublished_shared_info(library, app_id);
  auto site = core::account::api_site_info(**client);
  if (!site) return std::unexpected(site.error());
  for (const store::SitePage& page : site->pages) {
    if (!ascii_iequals(page.slug, *slug)) continue;
    // A listed page without a space ends the search and gives the draft form. Nothing is noted
    // then, so the next call asks the server again.
    if (!page.gun) break;
    library.meta_set(published_gun_key(*slug), page.gun->owner + "/" + page.gun->uid);
    return ojson{{"gun", {{"owner", page.gun->owner}, {"uid", page.gun->uid}}}};
  }
  return unpublished_shared_info(library, app_id);
}

}  // namespace doskel::app::publishing
