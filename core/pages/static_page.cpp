#include <cstddef>

#include "core/pages/export_page.hpp"
#include "base/text/ascii.hpp"
#include "core/widget/page_head.hpp"

#ifndef DOSKEL_CDN_A
#error "the outside origins of the page policy are build settings"
#endif

namespace doskel::core {
namespace {

constexpr std::string_view kPrintStyle =
    "<style>@page{margin:10mm}html{-webkit-print-color-adjust:exact;print-color-adjust:exact}@media "
    "print{html,body{height:auto!important;min-height:0!important;overflow:visible!important}}</style>";

// Where the head goes in by the page-head rule: the first "<head" (else
// "<html") start tag, or npos for a fragment.
std::size_t head_tag(const std::string& lower) {
  for (const std::string_view open : {"<head", "<html"}) {
    for (std::size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
      const std::size_t next = at + open.size();
      if (next < lower.size() && (lower[next] == '>' || ascii_is_space(lower[next])) &&
          lower.find('>', next) != std::string::npos)
        return at;
    }
  }
  return std::string::npos;
}

// A head put inside a comment is no head, and one after a script comes too
// late to stop it.
bool head_comes_too_late(std::string_view html) {
  const std::string lower = ascii_lower(html);
  const std::size_t at = head_tag(lower);
  if (at == std::string::npos) return false;
  if (lower.find("<script") < at) return true;
  for (std::size_t open = lower.find("<!--"); open < at;) {
    const std::size_t close = lower.find("-->", open + 4);
    if (close == std::string::npos || close + 3 > at) return true;
    open = lower.find("<!--", close + 3);
  }
  return false;
}

// Just past the leading doctype (which must stay first), or 0.
std::size_t after_doctype(std::string_view page) {
  std::size_t at = 0;
  while (at < page.size() && ascii_is_space(page[at])) ++at;
  if (ascii_lower(page.substr(at, 9)) != "<!doctype") return 0;
  const std::size_t close = page.find('>', at);
  return close == std::string_view::npos ? 0 : close + 1;
}

}  // namespace

std::string static_page_policy() {
  const std::string a = DOSKEL_CDN_A, b = DOSKEL_CDN_B, c = DOSKEL_CDN_C;
  return "default-src 'none'; script-src 'none'; style-src 'unsafe-inline' " + a + " " + b + " " + c + " " +
         DOSKEL_FONT_CSS + "; font-src data: " + DOSKEL_FONT_FILES + " " + a + " " + b +
         "; img-src data:; media-src data:; connect-src 'none'; form-action 'none'; base-uri 'none'";
}

std::string build_static_page(std::string_view html) {
  const std::string meta =
      R"(<meta http-equiv="Content-Security-Policy" content=")" + static_page_policy() + R"(">)";
  if (!head_comes_too_late(html)) return insert_page_head(html, meta + std::string(kPrintStyle));
  std::string page = insert_page_head(html, kPrintStyle);
  page.insert(after_doctype(page), meta);
  return page;
}

}  // namespace doskel::core
