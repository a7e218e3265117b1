// The privacy store as the application reaches it: the store's file in the
// data directory, sealed with the application's vault. Installed once the
// state is registered; before that (and in a process that never sets it
// up) scrubbing refuses, revealing and events pass unchanged and nothing is
// logged.
//
// Every call takes the privacy slot's lock for itself and lets it go before
// answering: never call these while holding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/state/privacy/model_privacy.hpp"
#include "base/error.hpp"
#include "core/privacy/privacy_access.hpp"

namespace doskel::app {

struct AppState;
struct VaultState;

// The store at `path` sealed with this vault; the vault must outlive it.
core::privacy::PrivacyAccess privacy_access_for(const VaultState& vault, std::filesystem::path path);

void install_app_privacy(core::privacy::PrivacyAccess access);
void uninstall_app_privacy();
std::shared_ptr<const core::privacy::PrivacyAccess> app_privacy_access();

// The text with placeholders, or why nothing may be sent.
Result<std::string> app_privacy_scrub(std::string_view text);
std::string app_privacy_reveal(std::string_view text);
// One privacy-log entry; `model` is "<provider>/<model>" or "clarifier/<model>".
void app_privacy_log(std::uint64_t task, std::string_view kind, std::string_view source,
                     std::string_view model, std::string_view text);

// The one-off questions' privacy hooks over the installed store.
ModelPrivacy app_model_privacy();

}  // namespace doskel::app
