// The ICO reader and the PNG header reader of the icon writer: a file the
// ICO reader accepts holds at most its limit of PNG pictures, and written
// again it reads back to the same pictures.
#include "app/desktop/windows/ico_file.hpp"
#include "app/desktop/windows/png_header.hpp"
#include "support/fuzz_input.hpp"

namespace app = doskel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = doskel::fuzz::as_text(data, size);
  app::png_header_size(bytes);
  const auto pictures = app::read_ico(bytes);
  if (!pictures) {
    FUZZ_CHECK(!pictures.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(pictures->size() <= app::kMaxIcoPictures);
  const auto written = app::build_ico(*pictures);
  if (!written) return 0;
  const auto again = app::read_ico(*written);
  FUZZ_CHECK(again.has_value() && again->size() == pictures->size());
  for (std::size_t i = 0; i < pictures->size(); ++i) {
    FUZZ_CHECK((*again)[i].width == (*pictures)[i].width);
    FUZZ_CHECK((*again)[i].height == (*pictures)[i].height);
    FUZZ_CHECK((*again)[i].png == (*pictures)[i].png);
    app::png_header_size((*pictures)[i].png);
  }
  return 0;
}
