// The reveal script's view of the privacy store: placeholders looked up in
// the process-wide slot, the store opened with the application's vault on
// first use. Each call takes the slot's lock for itself and lets it go
// before answering, so callers hold no privacy lock of their own; the calls
// may open the store (SQLite, the vault), so they belong on a pool thread,
// never on the main thread.
#pragma once

#include <filesystem>

#include "app/platform/vault/vault_state.hpp"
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
};

}  // namespace doskel::app
