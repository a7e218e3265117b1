#include "app/export/screen_snapshot.hpp"

namespace doskel::app {

Result<ScreenSnapshot> request_screen_snapshot(AppState&, std::uint64_t, std::string_view tool) {
  return fail("`" + std::string(tool) + "` is not available on this computer.");
}

}  // namespace doskel::app
