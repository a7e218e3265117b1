// The read-only commands of the library window, the menus of recent apps and
// the category menus: list_apps, list_apps_page, list_app_briefs,
// app_thumbs, app_thumb_revs and list_categories. The asynchronous ones run
// on the blocking pool and answer from there; a page and the briefs are
// written straight to JSON text.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_library_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
