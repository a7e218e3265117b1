// The commands that set up the person's own model login (`login`, `logout`,
// `use_official_login`, `clarifier_logout`), choose the model, its context
// window and the effort (`set_model`, `model_context_window`, `set_effort`),
// and list a provider's models (`list_models` for the login in use,
// `probe_models` for one still being typed).
#pragma once

namespace doskel::app {

class Dispatcher;

void register_model_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
