// The system-prompt and model-tool commands: list, make, copy, rename and
// delete the person's system prompts, choose the default, show and save one
// prompt's parts, and show and set the prompt mode, the reviews and the
// tools turned off. Three answers serve them all, so the front end redraws
// from each: the prompt list, the prompt parts view and the model-tools view.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

class Dispatcher;
struct AppState;

// {"prompts": [{"id","name","builtin","edited","default","chars"}...],
//  "created": id or null, "auto", "review_parts"}
nlohmann::ordered_json prompt_list_view(AppState& state, const std::optional<std::string>& created);

// {"id","name","builtin","default","parts","blocks","environment","markers"}
// of the prompt, or of the default prompt without an id; "There is no
// system prompt "<id>"." for an unknown one.
Result<nlohmann::ordered_json> prompt_parts_view(AppState& state, const std::optional<std::string>& id);

// {"off", "always_on": "render_ui", "unavailable": [], "review"}
nlohmann::ordered_json model_tools_view(AppState& state);

void register_prompt_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
