// What the intake reads of a picture before any decoder sees it: bitmaps and
// icons read into pixels within the budget, the EXIF orientation of a TIFF
// header or a CR3 box tree, the format and HEIF brands by the first bytes.
#include "core/upload_picture/bmp_reader.hpp"
#include "core/upload_picture/picture_bytes.hpp"
#include "support/fuzz_input.hpp"

namespace core = doskel::core;

namespace {

constexpr std::uint64_t kBudget = 16 * 1024 * 1024;

void check_pixels(const core::Pixels& pixels) {
  FUZZ_CHECK(pixels.bands == 3 || pixels.bands == 4);
  FUZZ_CHECK(std::uint64_t(pixels.width) * pixels.height * 4 <= kBudget);
  FUZZ_CHECK(pixels.samples.size() == std::size_t(pixels.width) * pixels.height * std::size_t(pixels.bands));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = doskel::fuzz::as_text(data, size);
  core::sniff_picture_format(bytes);
  if (core::is_heic_data(bytes)) FUZZ_CHECK(core::is_heif_data(bytes));
  if (auto value = core::tiff_orientation(bytes)) FUZZ_CHECK(*value < 256);
  const int transform = core::orientation_transform(core::raw_file_orientation(bytes));
  FUZZ_CHECK(transform >= 0 && transform <= 7);
  if (auto bmp = core::read_bmp(bytes, kBudget)) check_pixels(*bmp);
  if (auto icon = core::read_ico_largest(bytes, kBudget))
    if (auto* pixels = std::get_if<core::Pixels>(&*icon)) check_pixels(*pixels);
  std::vector<std::uint8_t> rgba(bytes.begin(), bytes.end());
  rgba.resize(rgba.size() / 4 * 4);
  FUZZ_CHECK(core::flatten_on_white(rgba).size() == rgba.size() / 4 * 3);
  return 0;
}
