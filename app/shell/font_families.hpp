// Whether the web engine finds a font family on this machine, asked of
// fontconfig the way the engine asks it, so that the stacks the front end's
// sheets are served with name only what the engine would draw with.
#pragma once

#include <string>
#include <string_view>

namespace doskel::app {

// The name to serve `family` under: empty where the engine would skip it
// (fontconfig matches it to a font none of whose family names is the one
// the configuration put first or one bound strongly to the request, and
// the same holds for the other name the engine tries for it), that other
// name where only it is found, and `family` itself otherwise, and wherever
// it cannot tell. Thread-safe; each family is asked once.
std::string served_font_family(std::string_view family);

}  // namespace doskel::app
