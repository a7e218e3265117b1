#include "app/state/privacy/store_placeholders.hpp"

#include "core/privacy/privacy_slot.hpp"

namespace doskel::app {

StorePlaceholders::StorePlaceholders(const VaultState& vault, std::filesystem::path store_path)
    : vault_(vault), path_(std::move(store_path)) {}

bool StorePlaceholders::available() {
  auto slot = core::privacy::lock_privacy_store();
  core::privacy::privacy_store_set_path(slot.slot(), path_);
  return core::privacy::privacy_store_exists(slot.slot());
}

Result<void> StorePlaceholders::open() {
  auto slot = core::privacy::lock_privacy_store();
  core::privacy::privacy_store_set_path(slot.slot(), path_);
  return core::privacy::privacy_store_ensure_open(
      slot.slot(),
      [this](std::string_view ad, std::string_view text) { return vault_seal(vault_, ad, text); },
      [this](std::string_view ad, std::string_view text) { return vault_unseal(vault_, ad, text); });
}

std::optional<std::string> StorePlaceholders::lookup(std::string_view placeholder) {
  auto slot = core::privacy::lock_privacy_store();
  if (!slot->store) return std::nullopt;
  const auto found = slot->store->reveal.find(placeholder);
  if (found == slot->store->reveal.end()) return std::nullopt;
  if (found->second.is_string()) return found->second.get<std::string>();
  return core::privacy::privacy_value_text(found->second);
}

Result<void> StorePlaceholders::save_pending() {
  auto slot = core::privacy::lock_privacy_store();
  if (!slot->store) return {};
  return core::privacy::privacy_save_tokens(*slot->store);
}

}  // namespace doskel::app
