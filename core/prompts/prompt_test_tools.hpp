// The tools a prompt test composes with: what a turn would offer, without
// starting any connector and without the export tools.
#pragma once

#include <vector>

#include "core/connectors/connector.hpp"
#include "core/tools/offered_tool.hpp"
#include "store/store/store.hpp"

namespace doskel::core::prompts {

std::vector<ToolSpec> prompt_test_tools(store::Store& store, const connectors::ConnectorRegistry& registry,
                                        bool with_citations, bool with_openui);

}  // namespace doskel::core::prompts
