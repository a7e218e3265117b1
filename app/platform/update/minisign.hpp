// Checks minisign (Ed25519) signatures of downloaded packages.
//
// The public key is given as one line of Base64: the Base64 of a minisign
// public key file's two lines ("untrusted comment: ..." and the key). A
// signature is given the same way: the Base64 of a ".minisig" file's four
// lines. Both the legacy ("Ed") and the prehashed ("ED", BLAKE2b-512)
// signature forms are accepted, and the trusted comment's global signature
// must hold too.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

// Nothing when `signature` is a valid signature of `data` by `public_key`;
// otherwise the reason.
Result<void> verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace doskel::app
