#include "core/widget/page_head.hpp"

#include <cctype>

#include "base/text/ascii.hpp"
#include "core/widget/content_stamp.hpp"
#include "core/widget/widget_route.hpp"

namespace doskel::core {
namespace {

// Just after the ">" of the first start tag `<name` (followed by ">" or white
// space), or npos.
std::size_t after_start_tag(const std::string& lower, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
    const std::size_t next = at + open.size();
    if (next < lower.size() && (lower[next] == '>' || ascii_is_space(lower[next]))) {
      const std::size_t close = lower.find('>', next);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

bool is_openui_page(std::string_view html) {
  return html.find(R"(<script type="text/openui" id="openui-src">)") != std::string_view::npos;
}

std::string insert_page_head(std::string_view html, std::string_view head) {
  const std::string lower = ascii_lower(html);
  std::size_t first = 0;
  while (first < lower.size() && ascii_is_space(lower[first])) ++first;
  const std::string prefix = lower.compare(first, 9, "<!doctype") == 0 ? "" : "<!doctype html>";
  if (const std::size_t at = after_start_tag(lower, "head"); at != std::string::npos)
    return prefix + std::string(html.substr(0, at)) + std::string(head) + std::string(html.substr(at));
  if (const std::size_t at = after_start_tag(lower, "html"); at != std::string::npos)
    return prefix + std::string(html.substr(0, at)) + "<head>" + std::string(head) + "</head>" +
           std::string(html.substr(at));
  return "<!doctype html><html><head>" + std::string(head) + "</head><body>" + std::string(html) +
         "</body></html>";
}

PageHeadParts page_head_parts(std::string_view kit_styles, std::string_view bridge, std::string_view helper,
                              std::string_view openui) {
  return {content_version_stamp(kit_styles), content_version_stamp(bridge), content_version_stamp(helper),
          content_version_stamp(openui)};
}

std::string build_page_head(std::string_view html, std::string_view reveal, const PageHeadParts& parts) {
  // Plain scripts in the head run in order before any of the page's own, as
  // the inline ones did. The kit lives on the kit host, another origin than
  // the page's, and is fetched with CORS ("crossorigin") so that a snapshot
  // can still read the sheet's rules. WebKit still shows the page an error
  // thrown by the kit's own code from a callback as "Script error.": the kit
  // never catches and throws again what the page's functions throw.
  const std::string kit(kKitOrigin);
  std::string head =
      R"(<meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">)";
  head += R"(<link rel="stylesheet" crossorigin href=")" + kit + "/_kit.css?v=" + parts.kit_styles + R"(">)";
  head += R"(<script crossorigin src=")" + kit + "/_bridge.js?v=" + parts.bridge + R"("></script>)";
  head += R"(<script crossorigin src=")" + kit + "/_helper.js?v=" + parts.helper + R"("></script>)";
  head += reveal;
  if (is_openui_page(html)) head += R"(<script src="/_openui.js?v=)" + parts.openui + R"("></script>)";
  return insert_page_head(html, head);
}

}  // namespace doskel::core
