/*
 * Opens the placeholder store for callers outside result masking, and turns failures into text for
 * the user or the log.
 */
#include "core/privacy/privacy_access.hpp"

#include <cstdio>

#include "base/diagnostics.hpp"

namespace doskel::core::privacy {

std::string privacy_cannot_open_text(std::string_view error) {
  return "Privacy is on, but its placeholders can't be opened (" + std::string(error) +
         "). Unlock the vault with /security, or turn privacy off in /connectors.";
}

Result<PrivacyStore*> privacy_open_in_slot(PrivacySlot& slot, const PrivacyAccess& access) {
  // The path must be set before the store is opened, since opening works on the slot.
  privacy_store_set_path(slot, access.path);
  if (auto opened = privacy_store_ensure_open(slot, access.seal, access.unseal); !opened)
    return fail(privacy_cannot_open_text(opened.error().message));
  // Points into the slot, so use it only while the slot's lock is held.
  return &*slot.store;
}

void privacy_save_or_report(PrivacyStore& store) {
  if (auto saved = privacy_save_tokens(store); !saved) {
    log_line_as_written("Doskel: could not save privacy placeholders: " + saved.error().message);
  }
}

}  // namespace doskel::core::privacy
