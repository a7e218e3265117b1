// A custom theme as the model or a stored list gives it: a theme that
// normalises once normalises again to itself.
#include "core/theme/custom_theme.hpp"
#include "support/fuzz_input.hpp"

namespace theme = doskel::core::theme;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = theme::Json::parse(doskel::fuzz::as_text(data, size), nullptr, false);
  if (input.is_discarded()) return 0;
  const auto kept = theme::normalize_custom_theme(input);
  if (!kept) {
    FUZZ_CHECK(!kept.error().message.empty());
    return 0;
  }
  const auto again = theme::normalize_custom_theme(*kept);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *kept);
  return 0;
}
