// The account site's requests that change it: a picture file, a page, the
// handle, a page taken down. A slug travels as one percent-encoded path
// segment, so a name holding "/", "?" or ".." cannot reach another
// resource. Failures read as api_error_with_server_message: the server's
// own words for 400 and 422. Each blocks: run it on the blocking pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/account/api_client.hpp"
#include "store/store/records/account.hpp"

namespace doskel::core::account {

// PUT /v1/site/files/<sha256> with the bytes as application/octet-stream.
Result<void> api_site_put_file(ApiClient& client, std::string_view sha256, std::string_view bytes);

struct SitePageUpload {
  std::string title;
  std::string html;
  std::optional<store::SiteSpace> gun;
  std::vector<std::string> files;
};

// PUT /v1/site/apps/<slug> {title, html, shared: {gun}, files}.
Result<store::SitePage> api_site_put_page(ApiClient& client, std::string_view slug,
                                          const SitePageUpload& page);

// PUT /v1/site/handle {handle}: the server's answer as JSON (null when
// its body is blank or not JSON).
Result<store::ojson> api_site_set_handle(ApiClient& client, std::string_view handle);

// DELETE /v1/site/apps/<slug>[?data=delete]; a page already gone (404)
// counts as taken down.
Result<void> api_site_delete_page(ApiClient& client, std::string_view slug, bool delete_data);

}  // namespace doskel::core::account
