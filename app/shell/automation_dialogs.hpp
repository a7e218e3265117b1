// File dialogs a driven run (the end-to-end tests) answers itself: while
// answers are queued, each dialog takes the next one instead of showing, and
// every dialog asked for is kept for the test to read. Nothing here is
// reachable in a normal run.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

// The real dialogs, stood in for while answers are queued.
FileDialogHooks answered_file_dialogs(FileDialogHooks real);

// "automation_answer_dialogs" {answers: [address or null, ...]} queues the
// answers (null: cancelled); "automation_asked_dialogs" answers the dialogs
// asked for since its last call.
void add_dialog_test_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
