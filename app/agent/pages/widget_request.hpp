// What a request of the "widget" scheme asks for, read from the full address
// WebKit hands over (any page may make one). Any thread.
#pragma once

#include <string>

#include "core/widget/widget_route.hpp"

namespace doskel::app {

struct WidgetRequest {
  core::WidgetRoute route;
  std::string host;  // without the port; empty when the address has none
};

// An address GLib cannot read routes nowhere.
WidgetRequest read_widget_request(const char* uri);

}  // namespace doskel::app
