// Ending a child process together with everything that descends from it.
// Linux only (it reads /proc); any thread.
#pragma once

#include <sys/types.h>

namespace doskel::app {

// Ends `root`, a child of this process that leads its own process group,
// with its group and every process below it, then reaps it. A descendant
// that left the group or the session (setsid) is found by the walk down
// the parent links, and so is an orphan when `root` is its reaper
// (PR_SET_CHILD_SUBREAPER). Each is stopped as it is found, so none can
// start another behind the walk; then all are killed. Until `root` is
// reaped its id cannot be reused, so no signal reaches a stranger.
void end_process_tree(pid_t root);

}  // namespace doskel::app
