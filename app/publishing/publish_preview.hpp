// The page as it would be published, without sending anything: its
// pictures loaded, cleaned and checked exactly as publishing does, the page
// put into the one preview slot of the "widget" scheme, and a thumbnail of
// a single picture as a data address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {
class Runtime;
}

namespace doskel::app::publishing {

// 3 MiB: the largest picture a thumbnail is made of.
inline constexpr std::uint64_t kMaxThumbnailBytes = 3'145'728;

struct PreviewRequest {
  std::uint64_t task = 0;
  std::optional<std::vector<std::string>> pictures;
  std::optional<std::vector<std::int64_t>> files;
  bool kept = false;
};

// {id, files, folders, fetched}, each record with its cleaned bytes in
// `data`. Runs on a task of the runtime.
Result<store::ojson> publish_preview(AppState& state, Runtime& runtime, const PreviewRequest& request);

// "data:<type>;base64,<bytes>" of the loaded picture (metadata kept).
Result<std::string> publish_picture_preview(AppState& state, Runtime& runtime, const std::string& key);

}  // namespace doskel::app::publishing
