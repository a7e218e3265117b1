// A camera raw file's embedded previews, through the picture library the
// program loads: every FF D8 FF start is a candidate whose headers are read
// and the largest that decodes is turned upright and written as a JPEG
// within the byte budget. The answer is such a JPEG or one of the known
// refusals.
#include <string>

#include "app/library/pictures/picture_library.hpp"
#include "app/library/pictures/upload_picture_calls.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without the library every raw file would be refused undecoded.
  static const bool loaded = doskel::app::picture_calls().has_value();
  FUZZ_CHECK(loaded);
  const std::string bytes(doskel::fuzz::as_text(data, size));
  const std::uint64_t limit = 26'214'400;
  auto jpeg = doskel::app::extract_raw_preview(bytes, limit);
  if (!jpeg) {
    const std::string& why = jpeg.error().message;
    FUZZ_CHECK(why == "Could not read the photo: it has no picture this app can show." ||
               why == "Could not make the picture small enough." ||
               why.starts_with("Could not write the JPG: "));
    return 0;
  }
  FUZZ_CHECK(jpeg->starts_with("\xFF\xD8\xFF") && jpeg->size() <= limit);
  return 0;
}
