// The one process-wide slot of the privacy store: its path, the open store
// if any, behind one lock. Scrubbing, revealing, masking and the privacy
// log all work under this lock, SQLite work included, so at most one thread
// touches the store or its file at a time. Never hold it across a network
// call or while a connector runs.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/privacy/privacy_schema.hpp"
#include "core/privacy/known_values.hpp"
#include "core/privacy/privacy_store.hpp"

namespace doskel::core::privacy {

struct PrivacySlot {
  std::filesystem::path path;
  std::optional<PrivacyStore> store;
  // The tables of SQL connections, for masking their results.
  SchemaCache schemas;
  // The scrubber's automaton over the open store's values.
  KnownValuesCache known;
};

// Exclusive access to the slot while held.
class PrivacySlotLock {
 public:
  PrivacySlotLock(std::mutex& mutex, PrivacySlot& slot) : lock_(mutex), slot_(&slot) {}
  PrivacySlot& slot() const { return *slot_; }
  PrivacySlot* operator->() const { return slot_; }

 private:
  std::unique_lock<std::mutex> lock_;
  PrivacySlot* slot_;
};

PrivacySlotLock lock_privacy_store();

// The slot itself, for code that runs while its caller holds the lock
// (a turn reveals streamed pieces inside the turn's own lock).
PrivacySlot& held_privacy_slot();

// A different path (compared component by component) closes the open store;
// the same path changes nothing.
void privacy_store_set_path(PrivacySlot& slot, const std::filesystem::path& path);

// A store is open or its file exists; asking never creates the file.
bool privacy_store_exists(const PrivacySlot& slot);

// Opens the store at the slot's path unless one is open. A failure leaves
// the slot without a store, so the next user tries again.
Result<void> privacy_store_ensure_open(PrivacySlot& slot, const VaultSealFn& vault_seal,
                                       const VaultSealFn& vault_unseal);

}  // namespace doskel::core::privacy
