// The static page made of a generated page: any bytes in, a page out whose
// text stays valid UTF-8 when the page was.
#include "base/text/utf8.hpp"
#include "core/pages/export_page.hpp"
#include "support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = doskel::fuzz::as_text(data, size);
  const std::string page = doskel::core::build_static_page(html);
  if (doskel::is_valid_utf8(html)) FUZZ_CHECK(doskel::is_valid_utf8(page));
  return 0;
}
