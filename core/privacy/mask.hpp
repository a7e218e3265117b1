// Masking of SQL connector results by their connection's privacy mode,
// before the model reads them: off passes them on, pseudonymize replaces
// personal values by placeholders (postcodes and birth dates generalized,
// free text withheld), private gives no rows but a summary of each column or
// the large enough groups of an aggregate. Runs with the privacy slot's lock
// held (the store and the schema cache live in the slot); never while a
// connector runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/privacy/privacy_settings.hpp"
#include "core/privacy/privacy_slot.hpp"

namespace doskel::core::privacy {

inline constexpr int kPrivateGroupMinimum = 5;

// How a kind's treatment is named for the model.
std::string_view privacy_kind_label(PrivacyKind kind);

// Connector id, the call's "database" and trimmed lower-case "connection",
// the protect and allow lists, joined by zero characters.
std::string schema_cache_key(std::string_view connector_id, const nlohmann::json& params,
                             const PrivacySettings& settings);
// A schema stored under `key` less than 600 seconds ago.
std::shared_ptr<const PrivacySchema> schema_cache_get(PrivacySlot& slot, const std::string& key);

// The result to give the model, never holding "origins"; or the text that
// says why the placeholders could not be opened. `schema_result` is what
// the caller fetched from the schema tool on a cache miss, if anything.
Result<nlohmann::ordered_json> privacy_mask_result(PrivacySlot& slot, const VaultSealFn& vault_seal,
                                                   const VaultSealFn& vault_unseal,
                                                   std::string_view connector_id, std::string_view tool,
                                                   const nlohmann::json& params,
                                                   const PrivacySettings& settings,
                                                   const nlohmann::ordered_json* schema_result,
                                                   nlohmann::ordered_json result);

}  // namespace doskel::core::privacy
