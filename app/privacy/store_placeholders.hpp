// The reveal script's view of the privacy store: placeholders looked up in
// the process-wide slot, the store opened with the application's vault on
// first use. Its callers hold `lock_privacy_store` across each use.
#pragma once

#include <filesystem>

#include "app/vault/vault_state.hpp"
#include "core/privacy/privacy_slot.hpp"
#include "core/widget/reveal_script.hpp"

namespace doskel::app {

class StorePlaceholders : public core::PlaceholderLookup {
 public:
  // `store_path`: "privacy.sqlite" in the data directory.
  StorePlaceholders(const VaultState& vault, std::filesystem::path store_path);

  bool available() override;
  Result<void> open() override;
  std::optional<std::string> lookup(std::string_view placeholder) override;
  Result<void> save_pending() override;

 private:
  const VaultState& vault_;
  std::filesystem::path path_;
  // The slot lives as long as the process; only touched under its lock,
  // which the callers hold.
  core::privacy::PrivacySlot& slot_;
};

}  // namespace doskel::app
