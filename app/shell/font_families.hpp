// Whether the web engine finds a font family on this machine, asked of
// fontconfig the way the engine asks it, so that a family it would skip
// can be left out of the stacks the front end's sheets are served with.
#pragma once

#include <string_view>

namespace doskel::app {

// True only when the engine would skip `family`: fontconfig matches it to
// a font none of whose family names is the one the configuration put first
// or one bound strongly to the request. Where it cannot tell, the family
// is kept. Thread-safe; each family is asked once.
bool font_family_missing(std::string_view family);

}  // namespace doskel::app
