// The vault as the privacy store sees it, for tests: a key that seals and
// opens, or none (a locked vault).
#pragma once

#include <optional>

#include "core/privacy/privacy_access.hpp"
#include "store/sealing/sealed_text.hpp"

namespace doskel::core::privacy::testing_support {

struct TestVault {
  std::optional<store::SealKey> key = [] {
    store::SealKey key;
    key.fill(7);
    return key;
  }();

  PrivacyAccess access(std::filesystem::path path) const {
    return {std::move(path),
            [this](std::string_view ad, std::string_view text) -> Result<std::string> {
              if (!key) return fail("The vault is locked.");
              return store::seal_secret(*key, ad, text);
            },
            [this](std::string_view ad, std::string_view text) -> Result<std::string> {
              if (!key) return fail("The vault is locked.");
              return store::unseal_secret(*key, ad, text);
            }};
  }
};

}  // namespace doskel::core::privacy::testing_support
