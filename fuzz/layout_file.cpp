// The layout file reader: a file it accepts is written back and read again
// to the same file from the second writing on (a name cut at 60 characters
// may keep a trailing space, which the next reading drops: the format's rule).
#include "core/layout_file/layout_file.hpp"
#include "support/fuzz_input.hpp"

namespace layout = doskel::core::layout_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = layout::read_layout_file(doskel::fuzz::as_text(data, size));
  if (!record) {
    FUZZ_CHECK(!record.error().message.empty());
    return 0;
  }
  const std::string written = layout::write_layout_file(*record);
  const auto again = layout::read_layout_file(written);
  FUZZ_CHECK(again.has_value());
  const std::string rewritten = layout::write_layout_file(*again);
  const auto third = layout::read_layout_file(rewritten);
  FUZZ_CHECK(third.has_value());
  FUZZ_CHECK(layout::write_layout_file(*third) == rewritten);
  return 0;
}
