// The record of what an app's page showed: what the reader makes of any
// text is written back and read again to the same record.
#include "core/pages/shown_record.hpp"
#include "support/fuzz_input.hpp"

namespace core = doskel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = core::parse_shown_record(doskel::fuzz::as_text(data, size));
  FUZZ_CHECK(record.shown.size() <= core::kMaxShownEntries);
  const std::string written = core::write_shown_record(record);
  FUZZ_CHECK(core::parse_shown_record(written) == record);
  return 0;
}
