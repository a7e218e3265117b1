// A plug-in connector as compiled from its "connector.toml": the settings
// form, the tools (each one checked HTTP request), the hosts they may reach
// and the optional connection test. Compiling contacts no host and touches
// no stored state; it answers the first broken rule as one text for the
// file's author. The record never changes afterwards and is shared
// read-only. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "core/connectors/plugin/request.hpp"
#include "core/connectors/plugin/template.hpp"

namespace doskel::core::connectors::plugin {

// Which connector folder a manifest was found in.
enum class PluginSource { Machine, User };

// "machine" or "user".
std::string_view plugin_source_text(PluginSource source);

// One settings form field, placeholder, help and choices included.
struct PluginField {
  ConnectorField field;
};

struct PluginTool {
  std::vector<PluginParam> params;
  PluginRequest request;
  ConnectorTool tool;
};

struct PluginConnector {
  std::string id;
  std::string name;
  std::string description;
  std::string guide;
  std::vector<PluginField> fields;
  std::vector<PluginTool> tools;
  // Normalised, in file order, duplicates kept.
  std::vector<std::string> allowed_hosts;
  PluginInfo info;
  std::optional<PluginRequest> test;

  // What a template of one of this connector's requests may name; no
  // parameters for the connection test.
  TemplateContext template_context(const PluginTool* tool) const;
};

Result<PluginConnector> compile_plugin_manifest(std::string_view text, std::string hash, PluginSource source,
                                                const std::filesystem::path& path);

}  // namespace doskel::core::connectors::plugin
