// The kinds of embedded preview a raw file may hold, as the preview decoder
// meets them: grey, CMYK, odd sizes with halved colour, an EXIF block of
// its own without an orientation, a small fault the decoder mends, and a
// header that claims more pixels than the budget.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <string>

#include "app/library/pictures/upload_picture_calls.hpp"
#include "picture_makers.hpp"

namespace doskel::app {
namespace {

class RawPreviewDecoding : public ::testing::Test, public testing::PictureMakers {
 protected:
  static void SetUpTestSuite() { vips_init("test"); }
};

struct Shown {
  int width = 0, height = 0, bands = 0;
  double red = 0, green = 0, blue = 0;  // of the middle pixel
  std::string chroma;
};

Shown shown(const std::string& jpeg) {
  Shown out;
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  if (!image) {
    ADD_FAILURE() << "not a picture: " << vips_error_buffer();
    vips_error_clear();
    return out;
  }
  out.width = image->Xsize;
  out.height = image->Ysize;
  out.bands = image->Bands;
  const char* chroma = nullptr;
  if (vips_image_get_string(image, "jpeg-chroma-subsample", &chroma) == 0 && chroma) out.chroma = chroma;
  double* values = nullptr;
  int count = 0;
  if (vips_getpoint(image, &values, &count, out.width / 2, out.height / 2, nullptr) == 0 && count >= 3) {
    out.red = values[0], out.green = values[1], out.blue = values[2];
    g_free(values);
  }
  g_object_unref(image);
  return out;
}

std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A little-endian TIFF header with one SHORT entry in its first directory.
std::string tiff_with(unsigned tag, unsigned value) {
  return std::string("II*\0", 4) + le32(8) + le16(1) + le16(tag) + le16(3) + le32(1) + le16(value) + le16(0) +
         le32(0);
}

// The JPEG with an APP1 EXIF block holding `tiff` right after its start.
std::string with_exif(const std::string& jpeg, const std::string& tiff) {
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const unsigned length = unsigned(payload.size() + 2);
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + payload + jpeg.substr(2);
}

// The JPEG's frame header made to claim `width` x `height`.
std::string claiming(std::string jpeg, unsigned width, unsigned height) {
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    const auto marker = std::uint8_t(jpeg[at + 1]);
    const std::size_t length = std::uint8_t(jpeg[at + 2]) << 8 | std::uint8_t(jpeg[at + 3]);
    if (marker == 0xC0 || marker == 0xC2) {
      jpeg[at + 5] = char(height >> 8), jpeg[at + 6] = char(height & 0xFF);
      jpeg[at + 7] = char(width >> 8), jpeg[at + 8] = char(width & 0xFF);
      return jpeg;
    }
    at += 2 + length;
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// An orientation-1 raw file with filler between its pictures.
std::string raw_of(const std::string& first, const std::string& second = {}) {
  const std::string filler(3000, 'R');
  return tiff_with(0x0112, 1) + filler + first + filler + second;
}

TEST_F(RawPreviewDecoding, EachKindOfPreviewComesOutAsUprightRgb) {
  const std::string red = magick("-size 320x240 xc:red -quality 90", "red.jpg");
  const std::string thumb = magick("-size 80x60 xc:blue -quality 90", "thumb.jpg");
  // A marker where picture data should be: the decoder ends that segment
  // early and carries on.
  std::string stray = magick("-size 320x240 gradient:red-orange -quality 90", "stray.jpg");
  stray.replace(stray.size() - 40, 2, "\xFF\xD3");
  struct Case {
    const char* name;
    std::string raw;
    int width, height;
    bool red;
  };
  const Case cases[] = {
      {"grey", raw_of(magick("-size 300x200 xc:gray50 -colorspace Gray -quality 90", "grey.jpg")), 300, 200,
       false},
      {"CMYK", raw_of(magick("-size 320x240 xc:red -colorspace CMYK -quality 90", "cmyk.jpg")), 320, 240,
       true},
      {"odd sides, colour halved",
       raw_of(magick("-size 641x479 xc:red -sampling-factor 2x2 -quality 80", "odd.jpg")), 641, 479, true},
      {"its own EXIF without an orientation leaves the raw's",
       tiff_with(0x0112, 6) + std::string(3000, 'R') + with_exif(red, tiff_with(0x010F, 7)), 240, 320, true},
      {"a mended fault keeps the large preview", raw_of(thumb, stray), 320, 240, true},
      {"a header claiming 60000x60000 is passed over undecoded", raw_of(claiming(red, 60000, 60000), thumb),
       80, 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpeg = extract_raw_preview(c.raw, 26'214'400);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    const Shown got = shown(*jpeg);
    EXPECT_EQ(got.bands, 3);
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    EXPECT_EQ(got.red > 200, c.red) << got.red;
    // Quality 90 keeps the colour at full resolution.
    EXPECT_EQ(got.chroma, "4:4:4");
  }
}

}  // namespace
}  // namespace doskel::app
