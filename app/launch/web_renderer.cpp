#include "app/launch/web_renderer.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/env/env_var.hpp"

namespace doskel::app {
namespace {

// Mesa's own switch to its software rasteriser; "0" or "false" leaves the
// hardware driver on.
bool software_forced() {
  const auto forced = env_var_trimmed("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced != "0" && *forced != "false") return true;
  const auto gallium = env_var_trimmed("GALLIUM_DRIVER");
  return gallium && (*gallium == "llvmpipe" || *gallium == "softpipe" || *gallium == "swrast");
}

// The kernel driver behind a DRM node, from sysfs; empty when unknown.
std::string node_driver(const std::filesystem::path& drm_class, const std::string& node) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(drm_class / node / "device" / "driver", error);
  return error ? std::string() : target.filename().string();
}

}  // namespace

bool only_software_gl(const std::filesystem::path& dri, const std::filesystem::path& drm_class) {
  if (software_forced()) return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    if (node_driver(drm_class, name) != "vgem") return false;
  }
  return true;
}

void choose_web_renderer() {
  if (only_software_gl()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace doskel::app
