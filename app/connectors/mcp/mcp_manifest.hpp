// "mcp.toml": the record a person writes to add a local MCP server. The
// reader is strict, as for every manifest: a key it does not know, a missing
// required key or a value of the wrong type fails the whole record with one
// text. The checks of the values themselves (id rules, templates naming
// fields) belong to the folder scan. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "core/connectors/plugin/manifest_records.hpp"

namespace doskel::app::mcp {

// One field of the settings form, as written: the same record as a
// plug-in manifest's.
using McpFieldRecord = core::connectors::plugin::FieldRaw;

struct McpManifest {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string publisher;
  std::string guide;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // in key order
  std::vector<McpFieldRecord> fields;
};

// The record, or the reader's text ("unknown field `cwd`, expected one of
// `id`, `name`, …", "missing field `command`", "invalid type: integer `5`,
// expected a string").
Result<McpManifest> read_mcp_manifest(std::string_view text);

// The settings form the fields describe; a kind the scan's checks would
// refuse reads as text.
std::vector<core::connectors::ConnectorField> mcp_settings_fields(const McpManifest& manifest);

}  // namespace doskel::app::mcp
