// The one way work reaches the main thread, which owns GTK and every web
// view. Any thread may post, the main thread included; posted work never
// runs inside the call, only on a later turn of the main loop, in the order
// it was posted. The runtime is built on this; code that has no runtime at
// hand (a reference dropped late, the start-up) posts here directly.
#pragma once

#include <functional>

namespace doskel::app {

enum class MainTurn {
  InOrder,  // behind what is already queued and the pending window events
  First,    // ahead of window events and redraws: only the start-up uses it
};

void post_to_main_thread(std::function<void()> work, MainTurn turn = MainTurn::InOrder);

}  // namespace doskel::app
