// The steps that several app operations share under one connection lock:
// the completed guard, recording a version, loading a version into its app,
// and reading an app's extra windows. Callers hold the lock (and their
// transaction, where they have one); none of these takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/try.hpp"
#include "store/sqlite/connection.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::store {

inline constexpr const char* kCompletedMessage =
    "This app is marked completed. Mark it editable to change it.";

// Refuses with the completed message when the owner's app (live or trashed)
// is marked completed; a missing app passes.
Result<void> check_not_completed(Connection& db, std::int64_t app);

// An app's request chain, title and page exactly as its row reads back.
struct StoredAppState {
  std::string chain;
  std::string title;
  std::string html;
};

// Records the app's state, just written to its row in the caller's
// transaction, as its next version, unless the newest live version already
// holds the same title and page.
Result<void> record_version(Connection& db, std::int64_t app, const StoredAppState& state,
                            const std::string& kind, const std::string& request, const std::string& provider,
                            const std::string& model, std::optional<std::int64_t> restored_from);

// Loads a version's title, request chain and page into its app. NoRows when
// the version row is missing.
Result<void> apply_version_to_app(Connection& db, std::int64_t app, std::int64_t version_row);

// The app's extra windows and their arrangement; the caller has checked the
// owner.
Result<Windows> read_app_windows(Connection& db, std::int64_t app);

// A request chain extended by one more request, trimmed.
std::string extend_chain(const std::string& chain, std::string_view request);

}  // namespace doskel::store
