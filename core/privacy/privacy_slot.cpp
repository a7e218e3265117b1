/*
 * Holds the process's single privacy slot and its mutex, and opens the store in it on demand.
 * Callers take the lock first and then use the other functions, which do no locking themselves.
 */
#include "core/privacy/privacy_slot.hpp"

namespace doskel::core::privacy {

namespace {

// A function-local static is built on first use, once even with several threads, so callers in
// other static initializers find it ready.
std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

PrivacySlot& held_privacy_slot() {
  static PrivacySlot slot;
  return slot;
}

PrivacySlotLock lock_privacy_store() { return PrivacySlotLock(slot_mutex(), held_privacy_slot()); }

void privacy_store_set_path(PrivacySlot& slot, const std::filesystem::path& path) {
  if (slot.path == path) return;
  slot.path = path;
  // The scrubber's automaton was built over the closed store's values, so it goes with the store;
  // the cached schemas do not depend on the path and stay.
  slot.store.reset();
  slot.known = {};
}

bool privacy_store_exists(const PrivacySlot& slot) {
  if (slot.store) return true;
  // With the error_code overload a failed check reads as "no file" instead of throwing.
  std::error_code error;
  return !slot.path.empty() && std::filesystem::exists(slot.path, error);
}

Result<void> privacy_store_ensure_open(PrivacySlot& slot, const VaultSealFn& vault_seal,
                                       const VaultSealFn& vault_unseal) {
  if (slot.store) return {};
  auto opened = open_privacy_store(slot.path, vault_seal, vault_unseal);
  if (!opened) return std::unexpected(opened.error());
  // Reached only after a successful open, so the slot holds either a complete store or none.
  slot.store.emplace(std::move(*opened));
  return {};
}

}  // namespace doskel::core::privacy
