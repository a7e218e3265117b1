// What a request of the "widget" scheme asks for, decided from its address
// alone: a SoundFont, a fixed script, a page, or nothing.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

enum class WidgetTarget { NotFound, SoundFont, Script, Page };

struct WidgetRoute {
  WidgetTarget target = WidgetTarget::NotFound;
  std::string name;  // the font name, the script's file name or the page id
};

// `path` is the address's path without its query; `host` its host without
// the port (empty when it has none). A page route still needs the registry
// to know the id.
WidgetRoute route_widget_request(std::string_view path, std::string_view host);

// 1 to 64 characters of a-z, 0-9 and "-".
bool is_valid_soundfont_name(std::string_view name);

// The page policy for the page's host "<id>.localhost".
std::string widget_page_policy(std::string_view host);

}  // namespace doskel::core
