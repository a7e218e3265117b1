// One HTTP request of a plug-in connector (a tool's or the connection
// test's), as written in the manifest and as compiled: every rule that can be
// checked without a call is checked here, once, so the runtime only renders
// and sends. Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "core/connectors/plugin/template.hpp"

namespace doskel::core::connectors::plugin {

// A body value as read from TOML: tables became objects (members in name
// order), floats numbers (non-finite ones null). A date or time anywhere in
// it is noted rather than converted, and refused when the request compiles.
struct RawBody {
  nlohmann::json value;
  bool has_date = false;
};

// A request as the manifest writes it; absent keys hold their defaults.
struct HttpRaw {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  std::optional<RawBody> body;
  std::string body_format = "json";
  std::string result_path;
};

using NamedTemplates = std::vector<std::pair<std::string, Template>>;

struct PluginRequest {
  // GET, POST, PUT, PATCH or DELETE.
  std::string method;
  Template url;
  // Ordered by the names' bytes.
  NamedTemplates query;
  NamedTemplates headers;
  // None, a JSON object whose strings are templates, or form fields.
  std::variant<std::monostate, nlohmann::json, NamedTemplates> body;
  std::vector<std::string> result_path;
};

// `label` begins every error text ("tool `add`", "[test]"). The connection
// test passes an access that lets every method through.
Result<PluginRequest> compile_plugin_request(const HttpRaw& raw, std::string_view label, ToolAccess access,
                                             const TemplateContext& context);

// A token of RFC 9110, upper-case letters allowed.
bool is_header_name(std::string_view name);

}  // namespace doskel::core::connectors::plugin
