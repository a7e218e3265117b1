// The settings file as the start reads it: any text gives settings or the
// first problem found, and settings that were read are written back and
// read again to the same settings.
#include "app/platform/settings/config.hpp"
#include "support/fuzz_input.hpp"

namespace app = doskel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = app::config_from_toml(doskel::fuzz::as_text(data, size));
  if (!config) {
    FUZZ_CHECK(!config.error().message.empty());
    return 0;
  }
  const auto text = app::config_to_toml(*config);
  if (!text) return 0;
  const auto again = app::config_from_toml(*text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *config);
  return 0;
}
