#include "app/agent/tools/exec/picture_fit.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <httplib.h>

#include <fstream>
#include <random>
#include <thread>

#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/exec/web_request.hpp"
#include "base/text/base64.hpp"
#include "temp_dir.hpp"

namespace doskel::app::tools {
namespace {

// Encodes a VIPS image as PNG; `compression` 0 keeps the bytes large.
std::string png(VipsImage* image, int compression = 6) {
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_pngsave_buffer(image, &buffer, &length, "compression", compression, nullptr), 0)
      << vips_error_buffer();
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(image);
  return out;
}

VipsImage* gradient(int width, int height) {
  VipsImage *xyz = nullptr, *sum = nullptr, *scaled = nullptr, *rgb = nullptr;
  vips_xyz(&xyz, width, height, nullptr);
  vips_bandmean(xyz, &sum, nullptr);
  vips_linear1(sum, &scaled, 255.0 / (width + height), 0, "uchar", TRUE, nullptr);
  VipsImage* bands[3] = {scaled, scaled, scaled};
  vips_bandjoin(bands, &rgb, 3, nullptr);
  for (auto* image : {xyz, sum, scaled}) g_object_unref(image);
  rgb->Type = VIPS_INTERPRETATION_sRGB;
  return rgb;
}

std::string noise_png(int side) {
  std::mt19937 random(7);
  std::vector<unsigned char> pixels(std::size_t(side) * side * 3);
  for (auto& p : pixels) p = static_cast<unsigned char>(random());
  return png(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), side, side, 3, VIPS_FORMAT_UCHAR));
}

nlohmann::json answer(const std::string& type, const std::string& bytes) {
  return {{"status", 200}, {"headers", {{"content-type", type}}}, {"body", encode_base64(bytes)}};
}

std::string decoded_body(const nlohmann::json& fitted) {
  return decode_base64_content(fitted["body"].get<std::string>()).value_or("");
}

class PictureFit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vips_init("test"); }
};

TEST_F(PictureFit, LimitIsTheSettingClampedInKilobytes) {
  for (auto [setting, bytes] : std::vector<std::pair<int, std::uint64_t>>{
           {5, 10240}, {10, 10240}, {75, 76800}, {150, 153600}, {500, 153600}})
    EXPECT_EQ(picture_limit_bytes(setting), bytes) << setting;
}

TEST_F(PictureFit, OtherBodiesBecomeTextUnlessBase64WasAsked) {
  const auto svg = fetch_fit_picture(answer("image/svg+xml", "<svg/>"), 76800, false);
  EXPECT_EQ(svg["body"], "<svg/>");
  EXPECT_FALSE(svg.contains("encoding"));
  const auto text = fetch_fit_picture(answer("text/plain", "\xC3\x28"), 76800, false);
  EXPECT_EQ(text["body"], "\uFFFD(");
  const auto kept = fetch_fit_picture(answer("text/plain", "\xC3\x28"), 76800, true);
  EXPECT_EQ(kept["body"], "wyg=");
  EXPECT_FALSE(kept.contains("encoding"));
}

TEST_F(PictureFit, APictureWithinTheLimitOnlyGainsItsEncoding) {
  const std::string picture = noise_png(100);
  const auto within = fetch_fit_picture(answer("IMAGE/PNG", picture), picture.size(), false);
  auto expected = answer("IMAGE/PNG", picture);
  expected["encoding"] = "base64";
  EXPECT_EQ(within, expected);

  const auto over = fetch_fit_picture(answer("image/png", picture), picture.size() - 1, false);
  EXPECT_EQ(over["headers"]["content-type"], "image/jpeg");
  EXPECT_EQ(over["image"]["original_bytes"], picture.size());
  EXPECT_LE(over["image"]["bytes"].get<std::uint64_t>(), picture.size() - 1);
  EXPECT_EQ(over["headers"]["content-length"], std::to_string(decoded_body(over).size()));
}

TEST_F(PictureFit, ALargePhotoIsFirstTriedAtTheLongSideLimit) {
  const auto fitted = fetch_fit_picture(answer("image/png", png(gradient(4000, 3000), 0)), 153600, false);
  ASSERT_TRUE(fitted.contains("image")) << fitted.dump().substr(0, 300);
  EXPECT_EQ(fitted["image"]["width"], 1568);
  EXPECT_EQ(fitted["image"]["height"], 1176);
  EXPECT_EQ(
      fitted["image"]["note"],
      "Scaled down and re-encoded as a JPEG to fit the 150 KB limit for web pictures (set in Settings).");
  // Written out, the picture's object reads its members in name order.
  EXPECT_TRUE(fitted["image"].dump().starts_with(R"({"bytes":)"));

  const auto small = fetch_fit_picture(answer("image/png", png(gradient(1200, 800), 0)), 153600, false);
  EXPECT_EQ(small["image"]["width"], 1200);
  EXPECT_EQ(small["image"]["height"], 800);
}

TEST_F(PictureFit, TransparencyBecomesWhite) {
  VipsImage *black = nullptr, *clear = nullptr;
  vips_black(&black, 300, 300, "bands", 4, nullptr);
  vips_cast_uchar(black, &clear, nullptr);
  g_object_unref(black);
  clear->Type = VIPS_INTERPRETATION_sRGB;
  const auto fitted = fetch_fit_picture(answer("image/png", png(clear, 0)), 10240, false);
  const std::string jpeg = decoded_body(fitted);
  VipsImage* back = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  ASSERT_NE(back, nullptr);
  double darkest = 0;
  vips_min(back, &darkest, nullptr);
  g_object_unref(back);
  EXPECT_GE(darkest, 250);
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST_F(PictureFit, UnreadableOrHugePicturesAreLeftOutWithTheReason) {
  const std::string fake(100'000, 'x');
  const auto left = fetch_fit_picture(answer("image/png", fake), 76800, false);
  EXPECT_EQ(left["body"], "");
  EXPECT_EQ(left["image"]["original_bytes"], 100'000);
  const std::string note = left["image"]["note"];
  EXPECT_TRUE(note.starts_with("Left out: not a picture it can read (")) << note;
  EXPECT_TRUE(note.ends_with("), and web pictures are limited to 75 KB (set in Settings).")) << note;

  // A header that claims 30000 × 30000 RGBA pixels, padded past the limit.
  const std::string header = "IHDR" + be32(30000) + be32(30000) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + header + be32(crc32(header));
  const std::string text = "tEXt" + std::string("c\0", 2) + std::string(100'000, 'p');
  huge += be32(std::uint32_t(text.size() - 4)) + text + be32(crc32(text));
  const auto refused = fetch_fit_picture(answer("image/png", huge), 76800, false);
  EXPECT_EQ(refused["body"], "");
  EXPECT_TRUE(
      refused["image"]["note"].get<std::string>().starts_with("Left out: not a picture it can read ("))
      << refused.dump();
}

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::uint64_t status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1)) * 1024;
  return 0;
}

// A web server on this computer answers a picture request with what a
// hostile server would send: an SVG that names pictures on this disk, sent
// as a PNG, and a small PNG that claims 11585 × 11585 pixels.
TEST_F(PictureFit, AServersAnswerReadsNoLocalFileAndDecodesSmall) {
  const doskel::testing::TempDir folder;
  const std::string secret = (folder / "secret.png").string();
  std::ofstream(secret, std::ios::binary) << noise_png(64);
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "width='64' height='64'><image href='" +
      secret + "' xlink:href='" + secret +
      "' width='64' height='64'/><image href='/no/such/folder/x.png' width='8' height='8'/>"
      "<!--" +
      std::string(90'000, 'p') + "--></svg>";
  VipsImage *black = nullptr, *clear = nullptr;
  vips_black(&black, 11585, 11585, "bands", 4, nullptr);
  vips_cast_uchar(black, &clear, nullptr);
  g_object_unref(black);
  clear->Type = VIPS_INTERPRETATION_sRGB;
  const std::string huge = png(clear, 9);
  ASSERT_LT(huge.size(), 800'000u);

  httplib::Server server;
  server.Get("/picture.png",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(svg, "image/png"); });
  server.Get("/huge.png",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(huge, "image/png"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  WebClient client;
  const auto fetch = [&](const std::string& path) {
    auto got = exec_http_request(client, {base + path, "GET", std::nullopt, std::nullopt, true});
    EXPECT_TRUE(got.has_value());
    return fetch_fit_picture(nlohmann::json(got.value_or(ojson::object())), 76800, false);
  };

  const auto drawing = fetch("/picture.png");
  EXPECT_EQ(drawing["body"], "");
  EXPECT_EQ(
      drawing["image"]["note"],
      "Left out: not a picture it can read (not a JPEG, PNG, WebP or GIF picture), and web pictures are "
      "limited to 75 KB (set in Settings).");
  EXPECT_EQ(drawing.dump().find("/no/such"), std::string::npos);

  // Every copy the decoding keeps at once counts: the peak is measured from
  // here, over what the process already holds.
  std::ofstream("/proc/self/clear_refs") << "5";
  [[maybe_unused]] const std::uint64_t before = status_bytes("VmRSS");
  const auto shrunk = fetch("/huge.png");
  [[maybe_unused]] const std::uint64_t peak = status_bytes("VmHWM");
  ASSERT_TRUE(shrunk.contains("image")) << shrunk.dump().substr(0, 300);
  EXPECT_EQ(shrunk["image"]["width"], 1568);
  EXPECT_EQ(shrunk["headers"]["content-type"], "image/jpeg");
  // Whole, the picture is 537 MB of pixels and a decode that kept it (and a
  // flattened copy) took 850 MB more; shrunk line by line it takes less
  // than 200 MB, the decoder's own buffers included.
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer holds freed blocks back and adds its shadow
  // memory, so there the peak says nothing about what the decoding keeps.
  EXPECT_LT(peak - before, 300'000'000u) << "peak " << peak << ", before " << before;
#endif

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace doskel::app::tools
