// A design-system record: one that passes the check passes it again, the
// same from the second check on (a text cut to its length keeps the trailing
// space the cut exposes, which the next check trims: the record's rule), and
// adding it to a list keeps the list's names unique.
#include "core/design/design_system.hpp"
#include "support/fuzz_input.hpp"

namespace design = doskel::core::design;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = design::Json::parse(doskel::fuzz::as_text(data, size), nullptr, false);
  if (input.is_discarded()) return 0;
  const auto valid = design::validate_design_system(input);
  if (!valid) {
    FUZZ_CHECK(!valid.error().message.empty());
    return 0;
  }
  const auto again = design::validate_design_system(*valid);
  FUZZ_CHECK(again.has_value());
  const auto third = design::validate_design_system(*again);
  FUZZ_CHECK(third.has_value());
  FUZZ_CHECK(*third == *again);
  std::vector<design::Json> list;
  const auto first = design::add_unique_design_system(list, input);
  const auto second = design::add_unique_design_system(list, input);
  FUZZ_CHECK(first.has_value() && second.has_value());
  FUZZ_CHECK(*first == *second && list.size() == 1);
  design::design_system_markdown(*valid);
  return 0;
}
