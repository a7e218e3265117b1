// The public gallery's talks with the account server. Each function is one
// job: it picks its client, makes its requests one after another and hands
// back a plain result or the error text the command answers unchanged. The
// gallery commands' rows run their bodies on the blocking pool, so a job is
// called in place there and never from the runtime's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/account/api_client.hpp"
#include "core/account/gallery_calls.hpp"
#include "core/archives/zip_archive_writer.hpp"
#include "store/store/records/account.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::app {

struct AppState;

// The library server's client while it is signed in; none otherwise (a
// library here, or a server session that ended), when the gallery is the
// default server's.
std::shared_ptr<core::account::ApiClient> signed_in_library_client_or_none(const AppState& state);

// One page of the gallery, with what the client it came from says: whether
// its server takes ratings and whether it is signed in.
struct GalleryPage {
  store::PublicPage page;
  bool ratings = true;
  bool signed_in = false;
};
Result<GalleryPage> gallery_page_job(const std::shared_ptr<core::account::ApiClient>& library,
                                     const core::account::PublicQuery& query);

// GET .../thumb: the picture as the server keeps it; none on 404.
Result<std::optional<std::string>> gallery_thumb_job(const std::shared_ptr<core::account::ApiClient>& library,
                                                     const std::string& owner, std::int64_t id);

// GET /v1/public/apps/<owner>/<id>: none when the app is no longer public.
Result<std::optional<store::CachedApp>> gallery_app_job(
    const std::shared_ptr<core::account::ApiClient>& library, const std::string& owner, std::int64_t id);

// Every public app as an app-file entry of one archive, in gallery order,
// all dated `today`; apps gone between the listing and their fetch are
// left out. A failed page or app ends the job with its text.
Result<std::vector<core::archives::ZipEntry>> gallery_export_job(
    const std::shared_ptr<core::account::ApiClient>& library, const std::string& today);

}  // namespace doskel::app
