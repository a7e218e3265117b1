// How the callers of scrubbing, revealing and the privacy log reach the
// store: its file and the vault's sealing, bound by the application. Each
// call takes the slot's lock itself, points the slot at the file and opens
// the store on first use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/privacy/privacy_slot.hpp"

namespace doskel::core::privacy {

struct PrivacyAccess {
  std::filesystem::path path;  // "privacy.sqlite" in the data directory
  VaultSealFn seal;
  VaultSealFn unseal;
};

// "Privacy is on, but its placeholders can't be opened (<error>). Unlock the
// vault with /security, or turn privacy off in /connectors."
std::string privacy_cannot_open_text(std::string_view error);

// Points the slot at the access's file and opens the store when none is
// open; the error is privacy_cannot_open_text of the store's.
Result<PrivacyStore*> privacy_open_in_slot(PrivacySlot& slot, const PrivacyAccess& access);

// Saves the pending placeholders; a failure is only reported on standard
// error ("Doskel: could not save privacy placeholders: …"), and they stay
// pending for the next save.
void privacy_save_or_report(PrivacyStore& store);

}  // namespace doskel::core::privacy
