// Publishing the app on a task's screen as a page of the account's site:
// the pictures loaded, checked and cleaned, uploaded once by digest (only
// those the site lacks) or carried inside the page when the server keeps no
// site files, the page stored under its slug, and the page notes written
// in the library. Requests run one after another in one blocking job;
// nothing is retried, and a failed upload leaves what was sent on the
// server, so the next publish sends only what is still missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/publishing/picture_sources.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "core/publishing/page_format.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {
class Runtime;
}

namespace doskel::app::publishing {

// The page notes' keys; a slug is trimmed and lower-cased (Unicode) first.
std::string published_marker(std::string_view slug);   // "published:<slug>": the app id
std::string published_gun_key(std::string_view slug);  // "published-gun:<slug>": "<owner>/<uid>"
std::string published_app_key(std::int64_t app);       // "published-app:<id>": the server's slug

// The loaded pictures as the page format reads them.
std::vector<core::publishing::PagePicture> page_pictures(const std::vector<Picture>& pictures);

// Everything the upload needs, moved into it whole.
struct SiteUpload {
  std::string stored_title;
  std::string stored_html;
  std::optional<std::string> title;
  std::vector<Picture> pictures;
  std::shared_ptr<ApiClient> client;
  std::optional<std::string> uid;
  std::optional<std::string> gun_owner;  // only when the page gets a shared-data space
  std::string slug;                      // trimmed
};

// Blocking: the missing-files question, the uploads, then the page.
Result<store::SitePage> upload_site_page(SiteUpload upload);

struct PublishRequest {
  std::uint64_t task = 0;
  std::string slug;
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> pictures;
  std::optional<std::vector<std::int64_t>> files;
  std::optional<std::string> gun_owner;
};

// {slug, title, published_at, url, app, gun}. Blocking: run it on the
// blocking pool (never the main thread).
Result<store::ojson> publish_current_app(AppState& state, Runtime& runtime, const PublishRequest& request);

// The site and whether its server keeps site files (a list answered to an
// empty missing-files question). Blocking.
struct SiteProbe {
  store::SiteInfo info;
  bool keeps_files = false;
};
Result<SiteProbe> probe_site(ApiClient& client);

}  // namespace doskel::app::publishing
