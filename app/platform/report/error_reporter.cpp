/*
 * Turns failures into local debug events and, through one process-wide reporter, into uploads.
 * report_failure emits the event first, then the reporter's build filters and fills the upload,
 * and send hands it to the spawner, whose task posts it. The start-up path shares build but posts
 * on the calling thread. The list of taken keys and the token source have separate locks, which
 * are never held together.
 */
#include "app/platform/report/error_reporter.hpp"

#include <atomic>
#include <functional>
#include <string_view>

#include "app/platform/about/program_identity.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/fetch/http_client.hpp"

namespace doskel::app {
namespace {

// Relaxed access is enough for this flag, since no other data is published through it.
std::atomic<bool> reports_enabled{true};
// Readers get this plain pointer without touching a reference count; it stays valid because the
// owner below is never deleted once installed.
std::atomic<ErrorReporter*> installed{nullptr};
// Owns the installed reporter for the life of the process.
std::atomic<std::shared_ptr<ErrorReporter>*> installed_owner{nullptr};

// The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw on a message
// holding stray bytes.
std::string json_body(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Nothing is put between the two parts, so `path` must bring its own leading "/": "host//" and
// "/v1/errors" give "host/v1/errors".
std::string server_address(std::string_view server_base_url, std::string_view path) {
  while (server_base_url.ends_with('/')) server_base_url.remove_suffix(1);
  return std::string(server_base_url) + std::string(path);
}

ErrorReporter::ErrorReporter(std::string_view server_base_url, TaskSpawner spawn)
    : errors_address_(server_address(server_base_url, "/v1/errors")), spawn_(std::move(spawn)) {}

void ErrorReporter::set_account_token_source(std::function<std::string()> token) {
  std::lock_guard guard(token_lock_);
  token_ = std::move(token);
}

std::optional<ErrorUpload> ErrorReporter::build(std::string_view kind, std::string_view message,
                                                std::string_view stack, std::string_view context) {
  if (!error_reports_enabled()) return std::nullopt;
  {
    std::lock_guard guard(keys_lock_);
    // Counts keys taken, not uploads that succeeded: after 20 different failures the next is
    // refused even if none reached the server.
    if (sent_keys_.size() >= report_limit) return std::nullopt;
    // A message may be megabytes long: the key keeps its size and a hash.
    std::string key = std::string(kind) + "\n" + std::to_string(message.size()) + ":" +
                      std::to_string(std::hash<std::string_view>{}(message));
    // The key stays taken even when the upload later fails: one try per run.
    if (!sent_keys_.insert(std::move(key)).second) return std::nullopt;
  }
  // Stack and context are not part of the key, so a repeat that differs only in these was already
  // refused above. A nine-byte message of kind "startup" has the key "startup", a line feed, "9:"
  // and the hash.
  nlohmann::json report = nlohmann::json::object();
  report["app_version"] = std::string(program_version);
  report["context"] = std::string(context);
  report["kind"] = std::string(kind);
  report["message"] = std::string(message);
  report["os"] = std::string(build_os_text);
  report["stack"] = std::string(stack);
  std::string token;
  {
    std::lock_guard guard(token_lock_);
    // The source runs with token_lock_ held, so it must not call set_account_token_source, which
    // would wait for the same lock.
    if (token_) token = token_();
  }
  return ErrorUpload{errors_address_, std::move(report), std::move(token)};
}

void ErrorReporter::send(std::string_view kind, std::string_view message, std::string_view stack,
                         std::string_view context) {
  auto upload = build(kind, message, stack, context);
  if (!upload) return;
  // With no spawner the upload is dropped, yet build has already taken its key.
  if (spawn_) spawn_([upload = std::move(*upload)] { upload_error_report(upload); });
}

bool install_error_reporter(std::shared_ptr<ErrorReporter> reporter) {
  if (!reporter) return false;
  ErrorReporter* expected = nullptr;
  // Allocated before the exchange, so ownership is already secured when other threads can first
  // see the pointer.
  auto* keep = new std::shared_ptr<ErrorReporter>(reporter);  // lives as long as the process
  if (installed.compare_exchange_strong(expected, reporter.get())) {
    installed_owner.store(keep, std::memory_order_release);
    return true;
  }
  delete keep;
  return false;
}

// The acquire load pairs with the exchange at installation, so a thread that sees the pointer also
// sees the finished object.
ErrorReporter* error_reporter() { return installed.load(std::memory_order_acquire); }

void set_error_reports_enabled(bool on) { reports_enabled.store(on, std::memory_order_relaxed); }
bool error_reports_enabled() { return reports_enabled.load(std::memory_order_relaxed); }

void record_local_error(std::string_view kind, std::string_view message, std::string_view stack,
                        std::string_view context) {
  nlohmann::json data = nlohmann::json::object();
  data["context"] = std::string(context);
  data["kind"] = std::string(kind);
  data["message"] = std::string(message);
  data["stack"] = std::string(stack);
  debug_feed_emit("local_error", std::move(data));
}

std::optional<ErrorUpload> build_error_report(std::string_view kind, std::string_view message,
                                              std::string_view stack, std::string_view context) {
  if (auto* reporter = error_reporter()) return reporter->build(kind, message, stack, context);
  return std::nullopt;
}

void route_debug_failures(DebugRecorderHooks& hooks) {
  // Captures nothing and looks the reporter up at each failure, so the hook may be set before a
  // reporter is installed. It is given no stack, hence the empty one.
  hooks.report_failure = [](std::string_view kind, std::string_view message, std::string_view context) {
    report_failure(kind, message, "", context);
  };
}

void report_failure(std::string_view kind, std::string_view message, std::string_view stack,
                    std::string_view context) {
  // Comes before the reporter's filters, so repeated failures and those met while uploads are off
  // are still recorded.
  record_local_error(kind, message, stack, context);
  if (auto* reporter = error_reporter()) reporter->send(kind, message, stack, context);
}

void report_startup_failure(std::string_view message, std::string_view context) {
  record_local_error("startup", message, "", context);
  // Posts here instead of through the spawner, since a queued task might never run in a process
  // about to exit.
  if (auto upload = build_error_report("startup", message, "", context)) upload_error_report(*upload);
}

void upload_error_report(const ErrorUpload& upload) {
  http::Request request;
  request.method = "POST";
  request.url = upload.address;
  request.timeout_seconds = 10;
  request.body = json_body(upload.report);
  request.headers.emplace_back("Content-Type", "application/json");
  const bool with_token = !upload.token.empty();
  if (with_token) request.headers.emplace_back("Authorization", "Bearer " + upload.token);
  const auto answer = http::send(request);
  if (answer && answer->status == 401 && with_token) {
    // Removes Authorization, which must therefore stay the last header added. The second answer is
    // ignored, so a report can cost two requests, each with its own time-out.
    request.headers.pop_back();
    (void)http::send(request);
  }
}

}  // namespace doskel::app
