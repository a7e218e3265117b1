// The front end's style sheets name font stacks written for every system
// ("Segoe UI", Roboto, Cantarell, … then a generic family). The engine tries
// each family of a stack in turn for every size and weight a page draws,
// and a family this machine does not have costs it a few fontconfig look-ups
// each time: the main page's first frame spent most of its layout on them.
// The sheets are served with the families the engine would skip taken out,
// so it draws the same fonts without looking for the others.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace doskel::app {

// `css` with every family that `missing` names dropped from the values of
// its font-family declarations and of its font stack variables (--font,
// --mono, --serif). Generic families, system keywords (system-ui, ui-*,
// -apple-system and every other name starting with "-"), var() and any
// item that is not a plain family name stay, and so does a stack that
// would lose every item. A value with nothing dropped keeps its text.
// The system keywords stay even where fontconfig knows no such family:
// engine versions differ in whether they ask fontconfig for them or take
// them as generic families, and a dropped one could change the font.
std::string drop_missing_font_families(std::string_view css,
                                       const std::function<bool(std::string_view family)>& missing);

}  // namespace doskel::app
