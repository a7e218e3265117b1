// The library a stored-file command works on. The commands' rows run their
// bodies on the blocking pool, so they read the store in place.
#pragma once

#include <utility>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

// The library of the running program, or the person's text when there is none.
inline Result<store::StorePtr> library_store(AppState& state) {
  if (!state.store) return fail("The library is not available.");
  return state.store;
}

}  // namespace doskel::app
