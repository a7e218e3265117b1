#include "app/state/privacy/app_privacy.hpp"

#include <atomic>

#include "app/platform/vault/vault_state.hpp"
#include "core/privacy/privacy_log.hpp"
#include "core/privacy/reveal.hpp"
#include "core/privacy/scrub.hpp"

namespace doskel::app {
namespace {

std::atomic<std::shared_ptr<const core::privacy::PrivacyAccess>>& installed() {
  static std::atomic<std::shared_ptr<const core::privacy::PrivacyAccess>> access;
  return access;
}

}  // namespace

core::privacy::PrivacyAccess privacy_access_for(const VaultState& vault, std::filesystem::path path) {
  return {std::move(path),
          [&vault](std::string_view ad, std::string_view text) { return vault_seal(vault, ad, text); },
          [&vault](std::string_view ad, std::string_view text) { return vault_unseal(vault, ad, text); }};
}

void install_app_privacy(core::privacy::PrivacyAccess access) {
  installed().store(std::make_shared<const core::privacy::PrivacyAccess>(std::move(access)));
}

void uninstall_app_privacy() { installed().store(nullptr); }

std::shared_ptr<const core::privacy::PrivacyAccess> app_privacy_access() { return installed().load(); }

Result<std::string> app_privacy_scrub(std::string_view text) {
  const auto access = app_privacy_access();
  if (!access) return fail(std::string(kCannotMask));
  return core::privacy::privacy_scrub_text(*access, text);
}

std::string app_privacy_reveal(std::string_view text) {
  const auto access = app_privacy_access();
  if (!access) return std::string(text);
  return core::privacy::privacy_reveal_text(*access, text);
}

void app_privacy_log(std::uint64_t task, std::string_view kind, std::string_view source,
                     std::string_view model, std::string_view text) {
  if (const auto access = app_privacy_access())
    core::privacy::privacy_log_write(*access, task, kind, source, model, text);
}

ModelPrivacy app_model_privacy() {
  ModelPrivacy privacy;
  privacy.scrub = app_privacy_scrub;
  privacy.reveal = app_privacy_reveal;
  privacy.log_request = app_privacy_log;
  return privacy;
}

}  // namespace doskel::app
