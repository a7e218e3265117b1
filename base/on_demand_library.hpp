// A system library opened on the first call into it rather than linked, so
// that it and the libraries it brings are not mapped at start. A file that
// stands in for one defines the library's functions this program calls,
// each forwarding to the function of the same name in the opened library;
// callers keep the library's own header.
#pragma once

#include <dlfcn.h>

namespace doskel {

// Opens `soname` for the rest of the process. Null when it cannot be
// opened; the reason is logged.
void* open_on_demand(const char* soname);

// `library`'s function called `name`, of type `Function`; null when the
// library or the function is missing.
template <typename Function>
Function* on_demand_function(void* library, const char* name) {
  return library ? reinterpret_cast<Function*>(dlsym(library, name)) : nullptr;
}

}  // namespace doskel

// In a stand-in for `name`: declares `forward`, the library's own `name`,
// looked up on the first call, and answers `failure` when there is none.
#define DOSKEL_FORWARD_OR(library, name, failure)                                              \
  static auto* const forward = ::doskel::on_demand_function<decltype(::name)>(library, #name); \
  if (!forward) return failure
