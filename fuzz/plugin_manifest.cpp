// A plug-in connector's "connector.toml" as the folder scan compiles it: any
// text gives a connector or one error text, and a connector that compiled
// offers between 1 and 40 tools, each named after the connector.
#include "core/connectors/plugin/compile.hpp"
#include "support/fuzz_input.hpp"

namespace plugin = doskel::core::connectors::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto connector = plugin::compile_plugin_manifest(doskel::fuzz::as_text(data, size), "hash",
                                                         plugin::PluginSource::User, "c.toml");
  if (!connector) {
    FUZZ_CHECK(!connector.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(!connector->tools.empty() && connector->tools.size() <= 40);
  for (const auto& tool : connector->tools) FUZZ_CHECK(tool.tool.name.starts_with(connector->id + "_"));
  return 0;
}
