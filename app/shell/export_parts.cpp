#include "app/shell/export_parts.hpp"

#include <gio/gio.h>

#include <string>

namespace doskel::app {
namespace {

std::string_view widget_resource(const char* name) {
  GBytes* bytes = g_resources_lookup_data((std::string("/app/doskel/frontend/widget/") + name).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return {data, size};  // the reference is kept: resources are never unloaded
}

}  // namespace

const core::ExportPageParts& export_page_parts() {
  // The theme tokens, block styles and helper kit join with the page helper
  // kit, as they do for served pages.
  static const core::ExportPageParts parts{{},
                                           {},
                                           {},
                                           widget_resource("_openui.js"),
                                           widget_resource("_synth.js"),
                                           widget_resource("_synth_worklet.js")};
  return parts;
}

}  // namespace doskel::app
