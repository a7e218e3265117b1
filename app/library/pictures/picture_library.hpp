// Finding and loading the picture library: beside the running program,
// else where this build tree put it.
#pragma once

#include "app/library/pictures/picture_calls.hpp"
#include "base/error.hpp"

namespace doskel::app {

// Loads the library once per process; later calls answer the same table or
// the same failure. Blocking (the dynamic loader); not on the UI thread.
Result<const PictureCalls*> picture_calls();

}  // namespace doskel::app
