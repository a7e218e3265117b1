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

// What a family of a stack is served as: itself, another name the engine
// takes in its place, or nothing where the engine would skip it.
using FontFamilyLookup = std::function<std::string(std::string_view family)>;

// `css` with the families of its font-family declarations and of its font
// stack variables (--font, --mono, --serif) served as `lookup` says: each
// plain family name and the system keywords system-ui and -apple-system.
// Generic families, other names starting with "-" or "ui-", var() and
// anything else that is no plain name stay, and so does a stack that would
// lose every item. A value with nothing changed keeps its text.
std::string served_font_stacks(std::string_view css, const FontFamilyLookup& lookup);

}  // namespace doskel::app
