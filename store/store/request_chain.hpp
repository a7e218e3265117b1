// An app's requests kept as one text: the first request, then each later
// one joined on with " → ". This is the app's prompt in the library, what
// lists show of it and what ranking reads; the SQL that cuts the first
// request out of a chain spells the same separator.
#pragma once

#include <string>
#include <string_view>

namespace doskel::store {

inline constexpr std::string_view kChainSeparator = " \xE2\x86\x92 ";  // " → "

// The first request of a chain: the text before the first separator, or the
// whole chain.
std::string_view chain_first_request(std::string_view chain);

// The chain with one more request joined on, both as given.
std::string chain_append(std::string_view chain, std::string_view request);

}  // namespace doskel::store
