// Which of WebKit's renderers draws the pages. On a machine whose only GL
// is a software driver (llvmpipe, softpipe), WebKit's DMA-BUF renderer
// rasterises every frame on the processor and keeps the web process busy
// even while nothing on the page changes; its shared-memory path does the
// same drawing at a fraction of the cost. The choice is made through the
// environment, before GTK or WebKit starts, and a value the person set
// stands.
#pragma once

#include <filesystem>

namespace doskel::app {

// Whether the machine offers no GL but a software one: GL forced into
// software by the person, or no render node of a GPU driver in `dri`
// (a virtual GEM node draws nothing itself).
bool only_software_gl(const std::filesystem::path& dri = "/dev/dri",
                      const std::filesystem::path& drm_class = "/sys/class/drm");

// Sets WEBKIT_DISABLE_DMABUF_RENDERER when only software GL is there and
// the variable is not set already. Call before any thread starts.
void choose_web_renderer();

}  // namespace doskel::app
