#include "app/desktop/windows/app_icon.hpp"

#include <vips/vips.h>

#include <string>
#include <utility>
#include <vector>

#include "app/agent/tools/exec/vips_support.hpp"
#include "app/desktop/windows/ico_file.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace {

class Image {
 public:
  Image() = default;
  Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Image& operator=(Image&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  Image(const Image&) = delete;
  ~Image() {
    if (image_) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }
  VipsImage** out() { return &image_; }

 private:
  VipsImage* image_ = nullptr;
};

// 8-bit sRGB with alpha, whatever the PNG held (grey, palette, 16-bit).
Result<Image> to_rgba(VipsImage* decoded) {
  Image srgb;
  if (vips_colourspace(decoded, srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr)) return fail(vips_failure());
  Image banded;
  if (srgb.get()->Bands == 3) {
    if (vips_bandjoin_const1(srgb.get(), banded.out(), 255.0, nullptr)) return fail(vips_failure());
  } else if (srgb.get()->Bands > 4) {
    if (vips_extract_band(srgb.get(), banded.out(), 0, "n", 4, nullptr)) return fail(vips_failure());
  } else {
    banded = std::move(srgb);
  }
  Image out;
  if (vips_cast_uchar(banded.get(), out.out(), nullptr)) return fail(vips_failure());
  return out;
}

// Exactly side × side: Lanczos-3 on premultiplied pixels, so transparent
// edges do not darken.
Result<Image> resampled(VipsImage* rgba, std::uint32_t side) {
  const double h = double(side) / rgba->Xsize, v = double(side) / rgba->Ysize;
  Image pre, sized, un, cast, exact;
  if (vips_premultiply(rgba, pre.out(), nullptr) ||
      vips_resize(pre.get(), sized.out(), h, "vscale", v, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) ||
      vips_unpremultiply(sized.get(), un.out(), nullptr) || vips_cast_uchar(un.get(), cast.out(), nullptr))
    return fail(vips_failure());
  // The scale's rounding may leave a pixel too many or too few.
  if (cast.get()->Xsize == int(side) && cast.get()->Ysize == int(side)) return cast;
  if (vips_gravity(cast.get(), exact.out(), VIPS_COMPASS_DIRECTION_CENTRE, int(side), int(side), "extend",
                   VIPS_EXTEND_COPY, nullptr))
    return fail(vips_failure());
  return exact;
}

Result<std::string> encode_png(VipsImage* image) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_pngsave_buffer(image, &buffer, &length, nullptr)) return fail(vips_failure());
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

}  // namespace

Result<std::filesystem::path> write_app_icon(std::string_view png, const std::filesystem::path& target) {
  if (const auto size = png_header_size(png);
      size && (size->width > kMaxIconSourceSide || size->height > kMaxIconSourceSide))
    return fail("The icon is too large: " + std::to_string(size->width) + " \u00d7 " +
                std::to_string(size->height) + " pixels; at most 4096 \u00d7 4096.");
  start_vips();
  Image decoded;
  if (vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), decoded.out(), "access",
                          VIPS_ACCESS_RANDOM, nullptr))
    return fail("The icon is not a picture: " + vips_failure());
  auto rgba = to_rgba(decoded.get());
  if (!rgba) return fail("The icon is not a picture: " + rgba.error().message);

  std::vector<IcoPicture> pictures;
  for (const std::uint32_t side : kIconSides) {
    VipsImage* source = rgba->get();
    Image sized;
    if (source->Xsize != int(side) || source->Ysize != int(side)) {
      auto made = resampled(source, side);
      if (!made) return fail("Could not save the icon: " + made.error().message);
      sized = std::move(*made);
      source = sized.get();
    }
    auto encoded = encode_png(source);
    if (!encoded) return fail("Could not save the icon: " + encoded.error().message);
    pictures.push_back({side, side, std::move(*encoded)});
  }
  auto ico = build_ico(pictures);
  if (!ico) return fail("Could not save the icon: " + ico.error().message);
  if (auto made = create_private_dir(target.parent_path()); !made) return fail(made.error().message);
  if (auto written = write_file_atomically(target, *ico, 0600); !written)
    return fail("Could not save the icon: " + written.error().message);
  return target;
}

}  // namespace doskel::app
