/*
 * Trims the glibc heap; with other C libraries it does nothing.
 */
#include "app/platform/runtime/free_memory.hpp"

#include <malloc.h>

namespace doskel::app {

void give_back_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace doskel::app
