// The tutorial's app: a built-in 3D model of the solar system, served like
// any generated page. Its script library is carried in the program and put
// inline, so the page needs no network.
#pragma once

#include <cstdint>
#include <string>

namespace doskel::app {

struct AppState;

// The page as served: the hosted script element replaced by the program's
// own copy of the library.
std::string tutorial_page();

// Registers a fresh copy of the page for the task and answers its id.
std::string tutorial_app(AppState& state, std::uint64_t task);

}  // namespace doskel::app
