#include "app/shell/main_thread.hpp"

#include <glib.h>

namespace doskel::app {

void post_to_main_thread(std::function<void()> work, MainTurn turn) {
  // An idle source rather than g_main_context_invoke: invoke runs at once
  // when the caller already owns the loop, which would let later work
  // overtake work posted earlier.
  g_idle_add_full(
      turn == MainTurn::First ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace doskel::app
