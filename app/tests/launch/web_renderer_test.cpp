/*
 * Checks how the app decides that only software OpenGL is available, and when it sets
 * WEBKIT_DISABLE_DMABUF_RENDERER. The detection tests point only_software_gl at two folders inside
 * a temporary directory, where each added node gets an entry in both trees. The last test runs
 * choose_web_renderer on the real process environment. Because that environment outlives a test,
 * the GL variables are cleared before and after each one.
 */
#include "app/launch/web_renderer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

// A fake /dev/dri and /sys/class/drm, and the GL variables cleared.
class WebRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    unsetenv("GALLIUM_DRIVER");
    fs::create_directories(dri());
    fs::create_directories(drm());
  }
  void TearDown() override {
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    unsetenv("GALLIUM_DRIVER");
  }
  fs::path dri() const { return dir / "dri"; }
  fs::path drm() const { return dir / "drm"; }
  void add_node(const std::string& name, const std::string& driver) {
    std::ofstream(dri() / name).put('\0');
    fs::create_directories(drm() / name / "device");
    fs::create_directories(dir / "drivers" / driver);
    // As in sysfs, "driver" is a symlink to a folder that bears the driver's name.
    fs::create_directory_symlink(dir / "drivers" / driver, drm() / name / "device" / "driver");
  }
  bool software() const { return only_software_gl(dri(), drm()); }
  doskel::testing::TempDir dir;
};

TEST_F(WebRenderer, SoftwareWithoutAGpuRenderNode) {
  EXPECT_TRUE(software());  // empty folder
  EXPECT_TRUE(only_software_gl(dir / "absent", drm()));
  add_node("card0", "i915");  // a display node alone draws nothing
  EXPECT_TRUE(software());
  // vgem is a kernel driver without hardware behind it, so its render node must not count as a
  // GPU. One real driver is enough to turn the answer, even with the vgem node still there.
  add_node("renderD128", "vgem");
  EXPECT_TRUE(software());
  add_node("renderD129", "amdgpu");
  EXPECT_FALSE(software());
}

TEST_F(WebRenderer, TheGlVariablesForceSoftware) {
  // With a real GPU driver present the answer is false by default, so each true below comes from
  // the variable alone.
  add_node("renderD128", "i915");
  const struct {
    const char* name;
    const char* value;
    bool software;
  } cases[] = {
      {"LIBGL_ALWAYS_SOFTWARE", "1", true},     {"LIBGL_ALWAYS_SOFTWARE", "true", true},
      {"LIBGL_ALWAYS_SOFTWARE", "0", false},    {"LIBGL_ALWAYS_SOFTWARE", "false", false},
      {"LIBGL_ALWAYS_SOFTWARE", " ", false},    {"GALLIUM_DRIVER", "llvmpipe", true},
      {"GALLIUM_DRIVER", "softpipe", true},     {"GALLIUM_DRIVER", "radeonsi", false},
  };
  for (const auto& c : cases) {
    setenv(c.name, c.value, 1);
    EXPECT_EQ(software(), c.software) << c.name << "=" << c.value;
    unsetenv(c.name);
  }
}

TEST_F(WebRenderer, ThePersonsChoiceStands) {
  // The test machine's own GL decides whether the variable is set; a value
  // already there is never replaced.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  // Forces the software answer, so that the second call sets the variable whatever GPU the machine
  // has.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  choose_web_renderer();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  choose_web_renderer();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

}  // namespace
}  // namespace doskel::app
