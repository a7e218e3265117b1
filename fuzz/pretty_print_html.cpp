// The page layout for reading: text in, valid UTF-8 text out, never more
// than a fixed multiple of the page.
#include "core/pages/pretty_print_html.hpp"
#include "base/text/utf8.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = doskel::fuzz::as_text(data, size);
  const std::string laid_out = doskel::core::pretty_print_html(html);
  if (doskel::is_valid_utf8(html)) FUZZ_CHECK(doskel::is_valid_utf8(laid_out));
  FUZZ_CHECK(laid_out.size() <= 8 * html.size() + 128 * 1024);
  return 0;
}
