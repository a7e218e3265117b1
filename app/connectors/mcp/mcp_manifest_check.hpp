// The rules an "mcp.toml" must pass before its server is offered to the
// person: the id and key shapes, the text limits, templates that name the
// form's fields, and environment names a process can carry. Only the first
// broken rule is answered, quoting the offending value. Pure; any thread.
#pragma once

#include <string>

#include "app/connectors/mcp/mcp_manifest.hpp"
#include "base/error.hpp"

namespace doskel::app::mcp {

// The manifest as its connector uses it (a blank guide replaced by the
// description), or the first broken rule.
Result<McpManifest> check_mcp_manifest(McpManifest manifest);

// The command line the person reviews: the command and each argument joined
// by single spaces, templates as written, so no saved value ever shows.
std::string mcp_review_command(const McpManifest& manifest);

}  // namespace doskel::app::mcp
