// The renderer is chosen from the machine: software GL gets the
// shared-memory renderer, a GPU keeps WebKit's own choice.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/web_renderer.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

TEST(WebRenderer, SoftwareGlIsSeenFromTheRenderNodesAndTheEnvironment) {
  doskel::testing::TempDir root;
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // files in the DRI folder; none: no folder
    const char* software_gl;
    bool software;
  };
  const std::vector<Case> cases = {
      {"a render node", {"card0", "renderD128"}, nullptr, false},
      {"a render node, software GL off", {"renderD129"}, "0", false},
      {"a render node, software GL asked for", {"renderD128"}, "1", true},
      {"only a display card", {"card0"}, nullptr, true},
      {"an empty folder", {""}, nullptr, true},
      {"no folder", {}, nullptr, true},
  };
  // Each case gets its own numbered folder, so a render node made for one case cannot be seen by
  // the next.
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dri = root / std::to_string(n++);
    // With no entries the path is left missing, while a single empty name makes the folder but no
    // file in it, which keeps the last two cases apart.
    if (!c.entries.empty()) fs::create_directories(dri);
    for (const std::string& name : c.entries)
      if (!name.empty()) std::ofstream(dri / name).put('\n');
    // A null third field stands for a variable that is not set, as opposed to one set to "0".
    EXPECT_EQ(draws_with_software_gl(dri.string(), c.software_gl), c.software) << c.what;
  }
}

TEST(WebRenderer, AChoiceAlreadyInTheEnvironmentStays) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", TRUE);
  // Asking for software GL makes the outcome the same on a machine with a GPU and on one without.
  g_setenv("LIBGL_ALWAYS_SOFTWARE", "1", TRUE);
  choose_web_renderer();
  EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  // With the earlier choice gone, the same call now writes "1" itself.
  g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  choose_web_renderer();
  EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  // The environment belongs to the whole process, so both variables are removed before other tests
  // run.
  g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  g_unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
}  // namespace doskel::app
