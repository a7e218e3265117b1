#include "base/on_demand_library.hpp"

#include <string>

#include "base/diagnostics.hpp"

namespace doskel {

void* open_on_demand(const char* soname) {
  // Never closed: such libraries keep process-wide state once used.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    log_line(std::string(soname) + " could not be loaded: " + (why ? why : "no reason given"));
  }
  return handle;
}

}  // namespace doskel
