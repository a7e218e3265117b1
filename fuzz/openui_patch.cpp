// A render_openui call's code, alone or as a patch of the program on
// screen, and the page made of it: the program read back from the page is
// the program put in, without the white space around it.
#include "base/text/utf8.hpp"
#include "core/openui/openui_page.hpp"
#include "support/fuzz_input.hpp"

namespace core = doskel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = doskel::fuzz::as_text(data, size);
  if (input.empty()) return 0;
  const bool patch = (input.front() & 1) != 0;
  const bool shown = (input.front() & 2) != 0;
  const auto [code, on_screen_text] = doskel::fuzz::split_at(input.substr(1), '\0');
  const std::optional<std::string> on_screen =
      shown ? std::optional<std::string>(std::string(on_screen_text)) : std::nullopt;
  const auto program = core::apply_openui_patch(code, patch, on_screen);
  if (!program) {
    FUZZ_CHECK(!program.error().message.empty());
    return 0;
  }
  const std::string page = core::openui_page_html("Fuzz", *program);
  const auto back = core::openui_program_from_page(page);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == doskel::trim_unicode_space(*program));
  core::openui_program_from_page(input);
  return 0;
}
