// How deeply a JSON text nests, read without parsing it. Copying, writing
// out and comparing a parsed value recurse once per level, so a hostile
// text of a few hundred thousand brackets would end the process wherever
// the value is used; every reader of outside JSON refuses (or keeps as
// text) what is deeper than the limit. Pure; any thread.
#pragma once

#include <string_view>

namespace doskel {

// Levels of arrays and objects an outside JSON text may hold.
inline constexpr int kJsonNestingLimit = 256;

// True when `text` opens more than `limit` arrays or objects inside each
// other; brackets inside strings do not count. Exact for valid JSON, and
// never false for a text the parser would accept at a greater depth.
bool json_nested_deeper_than(std::string_view text, int limit = kJsonNestingLimit);

}  // namespace doskel
