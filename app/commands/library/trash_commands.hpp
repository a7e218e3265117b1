// Deleting the app on a task's screen into the trash, undoing that, and
// working the trash: listing, restoring, purging one item or all, and
// removing an app for good from the library list. delete_current_app and
// undo_delete_app run as tasks that hand their library calls to the
// blocking pool; the others run at once on the blocking pool.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_trash_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
