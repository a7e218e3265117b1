#include "app/shell/web_renderer.hpp"

#include <glib.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace doskel::app {

bool draws_with_software_gl(const std::string& dri_dir, const char* software_gl) {
  if (software_gl && *software_gl && std::strcmp(software_gl, "0") != 0) return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

void choose_web_renderer() {
  if (draws_with_software_gl("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE")))
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace doskel::app
