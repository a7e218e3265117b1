// The commands that read and change the details of the app on a task's
// screen (or of a library app by id): its name, category, thumbnail and
// completed mark, a copy under a new name, its cited sources, putting what
// is on screen into the library, and reading and editing its code. Every
// body runs on a pool, never on the event loop, and holds no lock of the
// task while it calls the store.
#pragma once

namespace doskel::app {

class Dispatcher;

// rename_current_app, set_app_category, set_current_app_category,
// set_current_app_thumb, set_current_app_completed, current_app_completed,
// duplicate_current_app, app_citations, save_to_cache, current_app_source
// and save_current_app_source.
void register_app_details_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
