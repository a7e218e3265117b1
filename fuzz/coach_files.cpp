// The prompt coach's files: its rules and its language files. A refusal
// names the file it is about.
#include "core/coach/coach_data.hpp"
#include "support/fuzz_input.hpp"

namespace core = doskel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = doskel::fuzz::as_text(data, size);
  if (auto language = core::parse_coach_language(text, "coach/xx.toml"); !language)
    FUZZ_CHECK(language.error().message.starts_with("coach/xx.toml"));
  if (auto rules = core::parse_coach_rules(text, "coach/rules.toml"); !rules)
    FUZZ_CHECK(rules.error().message.starts_with("coach/rules.toml"));
  return 0;
}
