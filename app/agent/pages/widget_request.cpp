/*
 * Parses the address with GLib and passes its path and host to the router; a null or unreadable
 * address gives a default request.
 */
#include "app/agent/pages/widget_request.hpp"

#include <glib.h>

namespace doskel::app {

WidgetRequest read_widget_request(const char* uri) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  if (!parsed) return {};
  const std::string path = g_uri_get_path(parsed);
  const char* host = g_uri_get_host(parsed);
  WidgetRequest request;
  // Copied before the unref, which may free the parsed strings.
  request.host = host ? host : "";
  g_uri_unref(parsed);
  request.route = core::route_widget_request(path, request.host);
  return request;
}

}  // namespace doskel::app
