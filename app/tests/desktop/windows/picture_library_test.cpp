// The picture library is mapped on the first picture, not before: a start
// that fits no picture never loads libvips and the libraries it brings.
#include "app/library/pictures/picture_library.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/desktop/windows/app_icon.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

bool mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

// A 1×1 PNG.
constexpr char kDotPngBytes[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01"
    "\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
constexpr std::string_view kDotPng(kDotPngBytes, sizeof kDotPngBytes - 1);

TEST(PictureLibrary, IsMappedOnTheFirstPictureOnly) {
  ASSERT_FALSE(mapped("libvips")) << "the test program itself links the decoder";
  ASSERT_FALSE(mapped("libdoskel-pictures"));

  doskel::testing::TempDir dir;
  const auto icon = write_app_icon(kDotPng, dir.path() / "icon.ico");
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_TRUE(mapped("libdoskel-pictures"));
  EXPECT_TRUE(mapped("libvips"));

  // Loaded once: the second call answers the same table.
  const auto first = picture_calls();
  ASSERT_TRUE(first);
  EXPECT_EQ(*picture_calls(), *first);
}

}  // namespace
}  // namespace doskel::app
