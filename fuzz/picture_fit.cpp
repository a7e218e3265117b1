// The picture step of a fetched web answer, on libvips through the picture
// library the program loads. The input is the picture's bytes, given a byte
// budget of half their size so every input is decoded and re-encoded. The
// answer either holds a JPEG within the budget or leaves the body out with
// its reason.
#include <string>

#include "app/library/pictures/picture_library.hpp"
#include "app/agent/tools/exec/picture_fit.hpp"
#include "base/text/base64.hpp"
#include "support/fuzz_input.hpp"

namespace tools = doskel::app::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without the library every picture would be left out and nothing decoded.
  static const bool loaded = doskel::app::picture_calls().has_value();
  FUZZ_CHECK(loaded);
  const std::string bytes(doskel::fuzz::as_text(data, size));
  const std::uint64_t limit = bytes.size() / 2;
  nlohmann::json answer = {
      {"status", 200}, {"headers", {{"content-type", "image/png"}}}, {"body", doskel::encode_base64(bytes)}};
  const nlohmann::json fitted = tools::fetch_fit_picture(std::move(answer), limit, false);
  FUZZ_CHECK(fitted["encoding"] == "base64");
  if (bytes.empty()) return 0;
  const nlohmann::json& image = fitted["image"];
  FUZZ_CHECK(image.is_object() && image["note"].is_string());
  if (!image.contains("bytes")) {
    FUZZ_CHECK(fitted["body"] == "");
    FUZZ_CHECK(image["note"].get<std::string>().starts_with("Left out: "));
    return 0;
  }
  const auto jpeg = doskel::decode_base64(fitted["body"].get<std::string>());
  FUZZ_CHECK(jpeg.has_value() && jpeg->size() == image["bytes"] && jpeg->size() <= limit);
  FUZZ_CHECK(jpeg->starts_with("\xFF\xD8\xFF"));
  FUZZ_CHECK(image["width"].get<int>() >= 1 && image["width"].get<int>() <= 1568);
  FUZZ_CHECK(image["height"].get<int>() >= 1 && image["height"].get<int>() <= 1568);
  return 0;
}
