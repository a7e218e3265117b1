#include "app/secrets/keychain.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "base/text/utf8.hpp"

namespace doskel::app {
namespace {

// Matched by attributes alone, so other Secret Service tools see the same
// entries under the same service and account.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = {"com.halvern.doskel.Secret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Runs one libsecret call with a cancellable that fires once the time limit
// has passed; `timed_out` tells the caller why the call was cancelled.
template <typename Call>
auto with_time_limit(Call call, bool& timed_out) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, KEYCHAIN_TIME_LIMIT, [&] { return finished; })) {
      timed_out = true;
      g_cancellable_cancel(cancellable);
    }
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  wake.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

KeychainError from_gerror(GError* error, bool timed_out) {
  KeychainError out = timed_out ? keychain_error(KeychainErrorKind::NoStorageAccess,
                                                 "the keychain gave no answer in time (is it locked?)")
                      : error->domain == SECRET_ERROR && error->code != SECRET_ERROR_IS_LOCKED
                          ? keychain_error(KeychainErrorKind::PlatformFailure, error->message)
                          : keychain_error(KeychainErrorKind::NoStorageAccess, error->message);
  g_error_free(error);
  return out;
}

std::string account_text(std::string_view account) { return std::string(account); }

}  // namespace

KeychainError keychain_error(KeychainErrorKind kind, std::string_view message) {
  switch (kind) {
    case KeychainErrorKind::PlatformFailure:
      return {kind, "Platform secure storage failure: " + std::string(message)};
    case KeychainErrorKind::NoStorageAccess:
      return {kind, "Couldn't access platform secure storage: " + std::string(message)};
    case KeychainErrorKind::NoEntry:
      return {kind, "No matching entry found in secure storage"};
    case KeychainErrorKind::BadEncoding:
      return {kind, "Data is not UTF-8 encoded"};
  }
  return {kind, std::string(message)};
}

std::expected<std::string, KeychainError> keychain_read(std::string_view account) {
  const std::string name = account_text(account);
  const std::string service(KEYCHAIN_SERVICE);
  GError* error = nullptr;
  bool timed_out = false;
  SecretValue* value = with_time_limit(
      [&](GCancellable* cancellable) {
        return secret_password_lookup_binary_sync(entry_schema(), cancellable, &error, "service",
                                                  service.c_str(), "account", name.c_str(), nullptr);
      },
      timed_out);
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(from_gerror(error, timed_out));
  }
  if (!value) return std::unexpected(keychain_error(KeychainErrorKind::NoEntry));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!is_valid_utf8(text)) return std::unexpected(keychain_error(KeychainErrorKind::BadEncoding));
  return text;
}

std::expected<void, KeychainError> keychain_write(std::string_view account, std::string_view secret) {
  const std::string name = account_text(account);
  const std::string service(KEYCHAIN_SERVICE);
  const std::string text(secret);
  const std::string label = "Doskel: " + name;
  GError* error = nullptr;
  bool timed_out = false;
  const gboolean stored = with_time_limit(
      [&](GCancellable* cancellable) {
        return secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          text.c_str(), cancellable, &error, "service", service.c_str(),
                                          "account", name.c_str(), nullptr);
      },
      timed_out);
  if (error) return std::unexpected(from_gerror(error, timed_out));
  if (!stored)
    return std::unexpected(keychain_error(KeychainErrorKind::PlatformFailure, "the entry was not stored"));
  return {};
}

std::expected<void, KeychainError> keychain_delete(std::string_view account) {
  const std::string name = account_text(account);
  const std::string service(KEYCHAIN_SERVICE);
  GError* error = nullptr;
  bool timed_out = false;
  const gboolean removed = with_time_limit(
      [&](GCancellable* cancellable) {
        return secret_password_clear_sync(entry_schema(), cancellable, &error, "service", service.c_str(),
                                          "account", name.c_str(), nullptr);
      },
      timed_out);
  if (error) return std::unexpected(from_gerror(error, timed_out));
  if (!removed) return std::unexpected(keychain_error(KeychainErrorKind::NoEntry));
  return {};
}

}  // namespace doskel::app
