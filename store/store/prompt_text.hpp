// The searchable form of request chains, the text that request search and
// duplicate detection compare.
#pragma once

#include <string>
#include <string_view>

namespace doskel::store {

// Words joined by single spaces, lower-cased, and stripped at both ends of
// everything that is neither a letter nor a digit.
std::string normalize_prompt(std::string_view text);

}  // namespace doskel::store
