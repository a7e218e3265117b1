#include "core/widget/widget_route.hpp"

#include "base/text/utf8.hpp"

#ifndef DOSKEL_CDN_A
#error "the outside origins of the page policy are build settings"
#endif

namespace doskel::core {
namespace {

constexpr std::string_view kSoundFontPrefix = "_soundfont/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

}  // namespace

bool is_valid_soundfont_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

WidgetRoute route_widget_request(std::string_view path, std::string_view host) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.starts_with(kSoundFontPrefix))
    return {WidgetTarget::SoundFont, std::string(path.substr(kSoundFontPrefix.size()))};
  const std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded == "_synth.js" || decoded == "_synth_worklet.js" || decoded == "_openui.js" ||
      decoded == "_bridge.js" || decoded == "_helper.js" || decoded == "_kit.css")
    return {WidgetTarget::Script, decoded};
  if (host.empty() || host != decoded + ".localhost") return {};
  return {WidgetTarget::Page, decoded};
}

std::string widget_page_policy(std::string_view host) {
  const std::string h(host);
  const std::string a = DOSKEL_CDN_A, b = DOSKEL_CDN_B, c = DOSKEL_CDN_C, d = DOSKEL_CDN_D;
  return "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob: 'self' widget: " + a + " " + b +
         " " + c + " " + d + "; style-src 'unsafe-inline' 'self' " + a + " " + b + " " + c + " " +
         DOSKEL_FONT_CSS + "; font-src data: " + DOSKEL_FONT_FILES + " " + a + " " + b +
         "; img-src data: blob:; media-src data: blob:; worker-src blob:; connect-src widget://" + h +
         "/_soundfont/ http://widget." + h + "/_soundfont/ https://widget." + h +
         "/_soundfont/; form-action 'none'; base-uri 'none'";
}

}  // namespace doskel::core
