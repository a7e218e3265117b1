// Fitting a 4000×3000 photo into the default 75 KB picture limit through the
// web answer's picture step, against one plain libvips pass over the same
// JPEG (thumbnail decode and resize to 1568×1176, then one JPEG encode). The
// counter "ratio" is the picture step's time over that single pass.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/agent/tools/exec/picture_fit.hpp"
#include "base/text/base64.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string jpeg_bytes(VipsImage* image, int quality) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// Smooth shading with grain, so the encoder meets the detail of a real photo.
std::string photo() {
  const int width = 4000, height = 3000;
  std::mt19937 random(11);
  std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int shade = (x * (c + 1) / 40 + y * (3 - c) / 30) % 200;
        pixels[(std::size_t(y) * width + x) * 3 + c] = static_cast<unsigned char>(shade + random() % 40);
      }
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  image->Type = VIPS_INTERPRETATION_sRGB;
  std::string bytes = jpeg_bytes(image, 90);
  g_object_unref(image);
  return bytes;
}

void BM_FitPicture(benchmark::State& state) {
  if (VIPS_INIT("picture_fit_bench")) throw std::runtime_error("libvips did not start");
  const std::string bytes = photo();
  const nlohmann::json answer = {
      {"status", 200}, {"headers", {{"content-type", "image/jpeg"}}}, {"body", doskel::encode_base64(bytes)}};
  const std::uint64_t limit = doskel::app::tools::picture_limit_bytes(75);

  Clock::duration fitting{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto fitted = doskel::app::tools::fetch_fit_picture(answer, limit, false);
    auto t1 = Clock::now();
    VipsImage* thumb = nullptr;
    if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &thumb, 1568, "height", 1176,
                              nullptr) != 0)
      throw std::runtime_error(vips_error_buffer());
    std::string once = jpeg_bytes(thumb, 75);
    g_object_unref(thumb);
    auto t2 = Clock::now();
    if (fitted["body"].get_ref<const std::string&>().empty())
      throw std::runtime_error(fitted["image"].dump());
    benchmark::DoNotOptimize(fitted);
    benchmark::DoNotOptimize(once);
    fitting += t1 - t0;
    plain += t2 - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(fitting) / std::chrono::duration<double>(plain);
}

BENCHMARK(BM_FitPicture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
