// The account site's handle, its page list with the library app each page
// came from, and taking a page down. The page notes of the library
// ("published:<slug>", "published-app:<app id>", "published-gun:<slug>")
// are the only memory of where a page came from: a page published
// elsewhere lists without an app. Every function here blocks (the account
// server, the library): the commands run them on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app::publishing {

// One listed page: the server's page and the library app it came from
// (none when unknown or no longer in the library).
struct PublishedPageEntry {
  store::SitePage page;
  std::optional<std::int64_t> app_id;
};

// {slug, title, published_at, url, gun, app_id}, absent ones null.
store::ojson to_json(const PublishedPageEntry& entry);

// The handle the server now holds; the one sent when its answer names none.
Result<std::string> publish_set_handle(AppState& state, const std::string& handle);

// Every page of the account's site in site order; a page without an
// address gets "<site>/<handle>/<slug>" when the site has a handle.
Result<std::vector<PublishedPageEntry>> account_pages(AppState& state);

// The pages published from the app on the task's screen, in site order.
Result<std::vector<PublishedPageEntry>> current_app_pages(AppState& state, std::uint64_t task);

// Takes the page down ("?data=delete" also drops its shared data; a page
// already gone counts as taken down), then forgets its notes.
Result<void> unpublish_page(AppState& state, const std::string& slug, bool delete_data);

// A note's app id: a signed decimal number, nothing around it.
std::optional<std::int64_t> note_app_id(std::string_view value);

// For each note key, the app id it holds, kept only while the library
// still has that app. The reads are spread over runs of ceil(n / 8) keys,
// one thread each, so a library on the account server is asked in
// parallel; `on_run` (for tests) hears each run's size before it reads.
std::vector<std::optional<std::int64_t>> page_app_lookup(store::Store& store,
                                                         const std::vector<std::string>& keys,
                                                         const std::function<void(std::size_t)>& on_run = {});

}  // namespace doskel::app::publishing
