// The App library connector's eight tools: what models and pages are told
// about them, and what they answer when run against the library. Pure over
// the Store it is given; any thread (the Store serialises its own calls).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "store/store/store.hpp"

namespace doskel::core {

inline constexpr std::size_t kAppHtmlLimit = 8'000'000;  // bytes: 8 MB, not MiB

// What a tool that shows a page answers when the page is larger than the
// library keeps: its size, the limit and what the model can do about it.
std::string page_too_large_text(std::size_t bytes, std::string_view tool);

// apps_list, apps_get, apps_versions, apps_diff, apps_open, apps_save,
// apps_create, apps_restore, in that order.
std::vector<connectors::ConnectorTool> app_library_tool_specs();

// "Note: " and the first 300 characters of the trimmed `request`, when it is
// a string that is not blank; otherwise empty.
std::string change_note(const nlohmann::json& request);

// Whether the account may add apps; an error carries the person's text.
using CanCreateApps = std::function<Result<void>()>;

// Runs one tool by name with the connector's settings and the call's
// arguments; every failure is the text for the caller, the library left as
// it was.
Result<nlohmann::ordered_json> run_app_library_tool(store::Store& store, std::string_view tool,
                                                    const connectors::ConnectorValues& values,
                                                    const nlohmann::json& args,
                                                    const CanCreateApps& can_create);

}  // namespace doskel::core
