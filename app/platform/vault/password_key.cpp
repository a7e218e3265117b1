/*
 * Derives the vault key from a password and proves it against the stored check value.
 * vault_unlock_with_password reads salt and check, then gets the key from derive_vault_key_until,
 * which runs derive_vault_key on a detached thread if the wait can be stopped. Waiter and thread
 * share one Derivation, whose mutex guards `result` and `abandoned`: either the key is handed over
 * or the thread wipes it.
 */
#include "app/platform/vault/password_key.hpp"

#include <argon2.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/platform/vault/key_wipe.hpp"
#include "base/text/base64.hpp"

namespace doskel::app {
namespace {

// Passes, memory and lanes all enter the hash: with any of them changed, the same password and
// salt give another key, and stored checks stop opening.
constexpr std::uint32_t kPasses = 3;
constexpr std::uint32_t kMemoryKib = 65536;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kShortestSalt = 8;

std::optional<std::string> meta_text(store::Store& store, const std::string& key) {
  auto value = store.meta_get(key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::mutex derivation_hook_mutex;
std::function<void()> derivation_start_hook;

}  // namespace

void set_vault_derivation_start_hook(std::function<void()> hook) {
  std::lock_guard lock(derivation_hook_mutex);
  derivation_start_hook = std::move(hook);
}

Result<store::SealKey> derive_vault_key(std::string_view password, std::string_view salt) {
  // libargon2 spells it with a capital; the person reads it as written here.
  if (salt.size() < kShortestSalt) return fail("salt is too short");
  store::SealKey key;
  const int status = argon2id_hash_raw(kPasses, kMemoryKib, kLanes, password.data(), password.size(),
                                       salt.data(), salt.size(), key.data(), key.size());
  if (status != ARGON2_OK) {
    wipe(key);
    return fail(argon2_error_message(status));
  }
  return key;
}

Result<store::SealKey> derive_vault_key_until(std::string_view password, std::string_view salt,
                                              std::stop_token stop) {
  // A default token can never be stopped, so the derivation runs on the caller's own thread,
  // without the hook.
  if (!stop.stop_possible()) return derive_vault_key(password, salt);
  if (stop.stop_requested()) return fail(std::string(kDerivationStoppedText));
  // Shared with the deriving thread, which may outlive this call.
  struct Derivation {
    std::mutex mutex;
    std::condition_variable done_or_stopped;
    std::optional<Result<store::SealKey>> result;
    bool abandoned = false;
    std::string password, salt;
    // Runs in whichever owner lets go last. The double test asks first whether there is a result,
    // then whether it holds a key and not an error.
    ~Derivation() {
      wipe(password);
      if (result && *result) wipe(**result);
    }
  };
  auto job = std::make_shared<Derivation>();
  job->password.assign(password);
  job->salt.assign(salt);
  std::function<void()> hook;
  {
    std::lock_guard lock(derivation_hook_mutex);
    hook = derivation_start_hook;
  }
  // Works on the copies in `job`, because the caller's views may be gone once a stopped wait has
  // returned.
  std::thread([job, hook = std::move(hook)] {
    if (hook) hook();
    auto key = derive_vault_key(job->password, job->salt);
    wipe(job->password);
    std::lock_guard lock(job->mutex);
    // Read under the lock that the waiter holds when setting it, so a key that nobody will collect
    // is wiped here.
    if (job->abandoned) {
      if (key) wipe(*key);
      return;
    }
    job->result.emplace(std::move(key));
    job->done_or_stopped.notify_all();
  }).detach();
  // Made before the lock is taken (it runs at once when the stop has come)
  // and ended after it is let go (its end waits for a running callback).
  std::stop_callback wake(stop, [&job] {
    // Taking the mutex closes the gap between the waiter's test and its sleep, where a
    // notification would be lost.
    std::lock_guard inner(job->mutex);
    job->done_or_stopped.notify_all();
  });
  std::unique_lock lock(job->mutex);
  job->done_or_stopped.wait(lock, [&] { return job->result.has_value() || stop.stop_requested(); });
  // A finished result wins over a stop that arrives at the same time.
  if (!job->result) {
    job->abandoned = true;
    return fail(std::string(kDerivationStoppedText));
  }
  // The copy in `job` is wiped as the last owner lets go.
  return *job->result;
}

Result<store::SealKey> vault_unlock_with_password(store::Store& store, std::string_view password,
                                                  std::stop_token stop) {
  const auto salt_text = meta_text(store, "vault_salt");
  auto salt = salt_text ? decode_base64(*salt_text) : std::nullopt;
  const auto check = meta_text(store, "vault_check");
  if (!salt || !check) return fail(std::string(kPasswordDataMissingText));
  auto key = derive_vault_key_until(password, *salt, stop);
  if (!key) return key;
  // A wrong password also derives a well-formed key; only opening the check value tells the two
  // apart.
  auto opened = store::unseal_secret(*key, kVaultCheckUse, *check);
  if (!opened || *opened != kVaultCheckText) {
    wipe(*key);
    return fail(std::string(kWrongPasswordText));
  }
  return key;
}

}  // namespace doskel::app
