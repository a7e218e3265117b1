// SipHash, the keyed 64-bit hash, for short stamps and keys that must stay
// the same from run to run. Not for secrets. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace doskel {

// SipHash-c-d of the bytes with the key (k0, k1): `c_rounds` compression
// rounds a block and `d_rounds` finalisation rounds (2 and 4 for the
// reference SipHash-2-4).
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

}  // namespace doskel
