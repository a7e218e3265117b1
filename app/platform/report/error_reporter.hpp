// Error reports: every failure that reaches `report_failure` is recorded as a
// "local_error" debug event and, when the reporter is installed and reports
// are switched on, sent once per kind and message, at most 20 per run, to
// "<server>/v1/errors". The reporter is installed only when the library is
// kept on the account server; otherwise nothing is ever sent.
//
// Every function may be called from any thread. Reports never fail their
// caller and never show anything to the person.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/platform/debug/debug_recorder.hpp"

namespace doskel::app {

// One upload to make: the errors address, the report, the account-server
// session token (empty: none).
struct ErrorUpload {
  std::string address;
  nlohmann::json report;
  std::string token;
};

// Starts work as a task of the asynchronous runtime.
using TaskSpawner = std::function<void(std::function<void()>)>;

class ErrorReporter {
 public:
  static constexpr std::size_t report_limit = 20;

  // `server_base_url`: the account server's address; trailing "/" removed.
  ErrorReporter(std::string_view server_base_url, TaskSpawner spawn);

  // The current account-server session token, asked for at each report; set
  // once the account client exists, replaced whenever it changes.
  void set_account_token_source(std::function<std::string()> token);

  // The upload for this report, or none when reports are off, the limit is
  // reached, or the same kind and message was taken before in this run.
  std::optional<ErrorUpload> build(std::string_view kind, std::string_view message, std::string_view stack,
                                   std::string_view context);
  // Builds and starts the upload without waiting for it.
  void send(std::string_view kind, std::string_view message, std::string_view stack,
            std::string_view context);

  const std::string& errors_address() const { return errors_address_; }

 private:
  std::string errors_address_;
  TaskSpawner spawn_;
  std::mutex token_lock_;
  std::function<std::string()> token_;
  std::mutex keys_lock_;
  std::set<std::string> sent_keys_;
};

// The first installation wins; a later one is dropped and answers false.
bool install_error_reporter(std::shared_ptr<ErrorReporter> reporter);
ErrorReporter* error_reporter();

// The switch of uploads: on when the process starts, then set from the
// settings and the reports setting command.
void set_error_reports_enabled(bool on);
bool error_reports_enabled();

// Sends the recorder's failures (model calls and the like) on to
// `report_failure`.
void route_debug_failures(DebugRecorderHooks& hooks);

// The one entry point of error reports.
void report_failure(std::string_view kind, std::string_view message, std::string_view stack,
                    std::string_view context);
// Records a "local_error" debug event {context, kind, message, stack}.
void record_local_error(std::string_view kind, std::string_view message, std::string_view stack,
                        std::string_view context);
// The upload of the installed reporter, or none (also when none is installed).
std::optional<ErrorUpload> build_error_report(std::string_view kind, std::string_view message,
                                              std::string_view stack, std::string_view context);
// Sends one upload and returns when the server answered or the attempt
// failed. A 401 answer to a report that carried a token is repeated once
// without it; nothing else is retried, nothing is logged.
void upload_error_report(const ErrorUpload& upload);

// The report of a start that failed: recorded locally and, when the
// reporter takes it, sent before this returns (the start waits for it).
void report_startup_failure(std::string_view message, std::string_view context = "");

// The server's address with every trailing "/" removed and `path` appended.
std::string server_address(std::string_view server_base_url, std::string_view path);

}  // namespace doskel::app
