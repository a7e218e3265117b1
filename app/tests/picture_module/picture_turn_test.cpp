// Turning pixels in memory against libvips turning the same picture by the
// same transform, on random pictures whose sides cross the block size.
#include "core/upload_picture/picture_turn.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <random>
#include <string>

namespace doskel::core {
namespace {

// The transform by libvips, as the picture library defines its eight.
Pixels turned_by_vips(const Pixels& in, int transform) {
  VipsImage* image = vips_image_new_from_memory_copy(in.samples.data(), in.samples.size(), int(in.width),
                                                     int(in.height), in.bands, VIPS_FORMAT_UCHAR);
  // Each step's result replaces the image it was made from.
  auto step = [&](auto operation) {
    VipsImage* out = nullptr;
    EXPECT_EQ(operation(&out), 0) << vips_error_buffer();
    g_object_unref(image);
    image = out;
  };
  const VipsAngle turns[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180, VIPS_ANGLE_D270,
                             VIPS_ANGLE_D0, VIPS_ANGLE_D0,  VIPS_ANGLE_D90,  VIPS_ANGLE_D270};
  if (turns[transform] != VIPS_ANGLE_D0)
    step([&](VipsImage** out) { return vips_rot(image, out, turns[transform], nullptr); });
  if (transform == 4 || transform == 6 || transform == 7)
    step([&](VipsImage** out) { return vips_flip(image, out, VIPS_DIRECTION_HORIZONTAL, nullptr); });
  if (transform == 5)
    step([&](VipsImage** out) { return vips_flip(image, out, VIPS_DIRECTION_VERTICAL, nullptr); });
  Pixels result;
  result.width = std::uint32_t(image->Xsize);
  result.height = std::uint32_t(image->Ysize);
  result.bands = image->Bands;
  std::size_t size = 0;
  auto* data = static_cast<std::uint8_t*>(vips_image_write_to_memory(image, &size));
  result.samples.assign(data, data + size);
  g_free(data);
  g_object_unref(image);
  return result;
}

TEST(PictureTurn, EveryTransformTurnsAsTheLibraryDoes) {
  vips_init("test");
  std::mt19937 random(17);
  struct Size {
    std::uint32_t width, height;
    int bands;
  };
  for (const Size size : {Size{1, 1, 3}, Size{7, 5, 3}, Size{130, 67, 3}, Size{64, 129, 1}, Size{65, 3, 4}}) {
    Pixels picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.bands = size.bands;
    picture.samples.resize(std::size_t(size.width) * size.height * std::size_t(size.bands));
    for (auto& sample : picture.samples) sample = std::uint8_t(random());
    for (int transform = 0; transform <= 7; ++transform) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + "x" +
                   std::to_string(size.bands) + " transform " + std::to_string(transform));
      const Pixels want = turned_by_vips(picture, transform);
      const Pixels got = turn_pixels(picture, transform);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_EQ(got.bands, want.bands);
      EXPECT_TRUE(got.samples == want.samples);
    }
  }
  // Numbers outside the eight, and samples short of the sides, change nothing.
  Pixels short_rows;
  short_rows.width = 4, short_rows.height = 4, short_rows.samples.assign(10, 1);
  for (int transform : {-1, 8, 1}) EXPECT_EQ(turn_pixels(short_rows, transform).samples.size(), 10u);
}

}  // namespace
}  // namespace doskel::core
