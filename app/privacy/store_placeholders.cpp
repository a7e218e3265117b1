/*
 * Answers placeholder lookups from the process-wide privacy slot, with the vault sealing and
 * unsealing for the store. available and open first point the slot at this object's path; lookup
 * and save_pending use whatever store the slot already holds.
 */
#include "app/privacy/store_placeholders.hpp"

namespace doskel::app {

StorePlaceholders::StorePlaceholders(const VaultState& vault, std::filesystem::path store_path)
    : vault_(vault), path_(std::move(store_path)), slot_(core::privacy::lock_privacy_store().slot()) {}

bool StorePlaceholders::available() {
  core::privacy::privacy_store_set_path(slot_, path_);
  return core::privacy::privacy_store_exists(slot_);
}

Result<void> StorePlaceholders::open() {
  core::privacy::privacy_store_set_path(slot_, path_);
  return core::privacy::privacy_store_ensure_open(
      slot_, [this](std::string_view ad, std::string_view text) { return vault_seal(vault_, ad, text); },
      [this](std::string_view ad, std::string_view text) { return vault_unseal(vault_, ad, text); });
}

std::optional<std::string> StorePlaceholders::lookup(std::string_view placeholder) {
  // A store not yet opened reads as an unknown placeholder, not as an error; open must come first
  // for a real answer.
  if (!slot_.store) return std::nullopt;
  const auto found = slot_.store->reveal.find(placeholder);
  if (found == slot_.store->reveal.end()) return std::nullopt;
  if (found->second.is_string()) return found->second.get<std::string>();
  return core::privacy::privacy_value_text(found->second);
}

Result<void> StorePlaceholders::save_pending() {
  // Without an open store there is nothing to save, which counts as success.
  if (!slot_.store) return {};
  return core::privacy::privacy_save_tokens(*slot_.store);
}

}  // namespace doskel::app
