#include "app/platform/secrets/keychain.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// Cancelled calls are the ones the time limit stopped; a D-Bus or I/O
// failure means no Secret Service answered; a locked keyring cannot be read
// without a prompt. Everything else the service itself refused.
KeychainError from_gerror(GError* error, bool timed_out) {
  KeychainErrorKind kind = KeychainErrorKind::PlatformFailure;
  std::string message = error->message ? error->message : "";
  if (timed_out || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    kind = KeychainErrorKind::NoStorageAccess;
    message = "the keychain gave no answer in time (is it locked?)";
  } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
             g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    kind = KeychainErrorKind::NoStorageAccess;
  } else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
    kind = KeychainErrorKind::NoEntry;
  }
  g_error_free(error);
  return keychain_error(kind, message);
}

// libsecret takes attribute values as C strings in UTF-8.
std::optional<KeychainError> attribute_problem(std::string_view name, std::string_view value) {
  std::string reason;
  if (value.empty())
    reason = "empty";
  else if (value.find('\0') != std::string_view::npos)
    reason = "holds a NUL character";
  else if (!is_valid_utf8(value))
    reason = "not UTF-8";
  else
    return std::nullopt;
  return keychain_error(KeychainErrorKind::BadAttribute, std::string(name) + " is invalid: " + reason);
}

std::optional<KeychainError> entry_problem(std::string_view service, std::string_view account) {
  if (auto problem = attribute_problem("service", service)) return problem;
  return attribute_problem("account", account);
}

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
    case KeychainErrorKind::BadAttribute:
      return {kind, "Attribute " + std::string(message)};
    case KeychainErrorKind::Ambiguous:
      return {kind, "Entry is matched by " + std::string(message)};
  }
  return {kind, std::string(message)};
}

std::expected<std::string, KeychainError> keychain_read(std::string_view account) {
  return keychain_read(KEYCHAIN_SERVICE, account);
}

// Searched rather than looked up, so two entries under one name are named
// instead of one of them being picked at random.
std::expected<std::string, KeychainError> keychain_read(std::string_view service_name,
                                                        std::string_view account) {
  if (auto problem = entry_problem(service_name, account)) return std::unexpected(std::move(*problem));
  const std::string name(account);
  const std::string service(service_name);
  GError* error = nullptr;
  bool timed_out = false;
  GList* found = with_time_limit(
      [&](GCancellable* cancellable) {
        return secret_password_search_sync(
            entry_schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
            cancellable, &error, "service", service.c_str(), "account", name.c_str(), nullptr);
      },
      timed_out);
  const auto free_found = [&] { g_list_free_full(found, g_object_unref); };
  if (error) {
    free_found();
    return std::unexpected(from_gerror(error, timed_out));
  }
  const guint count = g_list_length(found);
  if (count == 0) return std::unexpected(keychain_error(KeychainErrorKind::NoEntry));
  if (count > 1) {
    std::string list;
    for (GList* item = found; item; item = item->next) {
      gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(item->data));
      list += (list.empty() ? "" : ", ") + std::string(label ? label : "");
      g_free(label);
    }
    free_found();
    return std::unexpected(
        keychain_error(KeychainErrorKind::Ambiguous, std::to_string(count) + " credentials: [" + list + "]"));
  }
  SecretValue* value = with_time_limit(
      [&](GCancellable* cancellable) {
        return secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(found->data), cancellable, &error);
      },
      timed_out);
  free_found();
  if (error) {
    if (value) secret_value_unref(value);
    return std::unexpected(from_gerror(error, timed_out));
  }
  if (!value) return std::unexpected(keychain_error(KeychainErrorKind::NoEntry));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!is_valid_utf8(text)) {
    std::fill(text.begin(), text.end(), '\0');
    return std::unexpected(keychain_error(KeychainErrorKind::BadEncoding));
  }
  return text;
}

std::expected<void, KeychainError> keychain_write(std::string_view account, std::string_view secret) {
  if (auto problem = entry_problem(KEYCHAIN_SERVICE, account)) return std::unexpected(std::move(*problem));
  const std::string name(account);
  const std::string service(KEYCHAIN_SERVICE);
  std::string text(secret);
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
  std::fill(text.begin(), text.end(), '\0');
  if (error) return std::unexpected(from_gerror(error, timed_out));
  if (!stored)
    return std::unexpected(keychain_error(KeychainErrorKind::PlatformFailure, "the entry was not stored"));
  return {};
}

std::expected<void, KeychainError> keychain_delete(std::string_view account) {
  if (auto problem = entry_problem(KEYCHAIN_SERVICE, account)) return std::unexpected(std::move(*problem));
  const std::string name(account);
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
