// Taking the preview out of a 60 MB camera raw file with extract_raw_preview
// (one scan for FF D8 FF, the headers of each candidate, one decode of the
// largest, turned upright and written as a JPEG), against the least any
// reader must do: one scan of the file for FF D8 FF and one decode of the
// preview. The counter "ratio" is the first's time over the second's.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/library/pictures/upload_picture_calls.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string jpeg_of(int width, int height) {
  std::mt19937 random(5);
  std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(std::size_t(y) * width + x) * 3 + c] =
            static_cast<unsigned char>((x * (c + 1) / 30 + y / 20) % 200 + random() % 30);
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr) != 0)
    throw std::runtime_error(vips_error_buffer());
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(image);
  return out;
}

// A TIFF-like raw: header (orientation 1), a thumbnail, sensor data, the
// full preview, more sensor data; 60 MB in all.
std::string raw_file(const std::string& thumb, const std::string& preview) {
  std::string raw("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 26);
  raw += thumb;
  std::mt19937 random(9);
  std::string sensor(30'000'000, '\0');
  for (auto& b : sensor) b = static_cast<char>(random());
  raw += sensor;
  raw += preview;
  raw += sensor.substr(0, 60'000'000 - raw.size());
  return raw;
}

std::size_t scan_count(const std::string& bytes) {
  std::size_t found = 0;
  const char* begin = bytes.data();
  const char* end = begin + bytes.size();
  for (const char* at = begin; end - at >= 3; ++at) {
    at = static_cast<const char*>(std::memchr(at, 0xFF, std::size_t(end - at - 2)));
    if (!at) break;
    if (std::uint8_t(at[1]) == 0xD8 && std::uint8_t(at[2]) == 0xFF) ++found;
  }
  return found;
}

void BM_RawPreview(benchmark::State& state) {
  if (VIPS_INIT("raw_preview_bench")) throw std::runtime_error("libvips did not start");
  const std::string thumb = jpeg_of(160, 120);
  const std::string preview = jpeg_of(3000, 2000);
  const std::string raw = raw_file(thumb, preview);
  const std::size_t preview_at = raw.find(preview);

  Clock::duration extracting{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto jpeg = doskel::app::extract_raw_preview(raw, 26'214'400);
    auto t1 = Clock::now();
    const std::size_t found = scan_count(raw);
    VipsImage* image = nullptr;
    if (vips_jpegload_buffer(const_cast<char*>(raw.data() + preview_at), raw.size() - preview_at, &image,
                             nullptr) != 0)
      throw std::runtime_error(vips_error_buffer());
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    g_free(pixels);
    g_object_unref(image);
    auto t2 = Clock::now();
    if (!jpeg) throw std::runtime_error(jpeg.error().message);
    benchmark::DoNotOptimize(found);
    extracting += t1 - t0;
    plain += t2 - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(extracting) / std::chrono::duration<double>(plain);
}

BENCHMARK(BM_RawPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
