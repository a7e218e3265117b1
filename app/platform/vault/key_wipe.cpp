/*
 * Zeroes secrets with sodium_memzero, whose writes the compiler does not optimise away.
 */
#include "app/platform/vault/key_wipe.hpp"

#include <sodium.h>

namespace doskel::app {

void wipe(store::SealKey& key) { sodium_memzero(key.data(), key.size()); }

void wipe(std::string& text) {
  // Done before clear(), which sets the size to 0.
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace doskel::app
