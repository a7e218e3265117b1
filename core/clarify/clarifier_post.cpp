/*
 * Posts a question set and sorts the outcome into parsed JSON or a ClarifyError. The address is
 * checked before the key goes into a header. A timer thread and the caller's stop both feed one
 * stop source whose token the client gets, and the timer is ended before the result is read, so
 * that a time-out can be told from a caller's stop.
 */
#include "core/clarify/clarifier_post.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/text/utf8.hpp"
#include "core/llm/http_client.hpp"

namespace doskel::core {
namespace {

// Plain http would show the key to everyone on the way, except on this
// computer, where a development double may listen.
bool may_carry_key(const std::string& url) {
  // The address is split by libcurl's parser and the host compared whole, so a name that merely
  // begins with "localhost" does not pass for this computer.
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool allowed = false;
  char* scheme = nullptr;
  char* host = nullptr;
  // The flag lets schemes unknown to libcurl parse; they then fail the comparison below like any
  // other scheme than https or http.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme && host) {
    const std::string s(scheme);
    const std::string h(host);
    allowed = s == "https" || (s == "http" && (h == "localhost" || h == "127.0.0.1" || h == "::1" ||
                                               h == "[::1]" || h.ends_with(".localhost")));
  }
  // Either pointer may still be null when a step above failed; curl_free accepts that.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return allowed;
}

// Requests a stop when the time is up, unless it is ended first.
class Deadline {
 public:
  // The source is held by reference, so it must outlive this object; the caller declares it first
  // for that reason.
  Deadline(std::stop_source& source, std::chrono::milliseconds after)
      : thread_([this, &source, after] {
          std::unique_lock lock(mutex_);
          // The predicate covers spurious wake-ups and an end() that comes before the wait has
          // begun. False means the time ran out with ended_ still unset, so expired_ stays false
          // for an exchange that finished in time.
          if (!woken_.wait_for(lock, after, [this] { return ended_; })) {
            expired_ = true;
            source.request_stop();
          }
        }) {}
  ~Deadline() { end(); }

  void end() {
    {
      // The lock is released before the join below: the timer thread needs the mutex to leave its
      // wait, and joining while holding it would hang.
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    woken_.notify_all();
    // Calling end() twice is fine: after the explicit call the destructor finds nothing left to
    // join.
    if (thread_.joinable()) thread_.join();
  }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool ended_ = false;
  bool expired_ = false;
  std::thread thread_;  // last: started once the members above exist
};

// Looks for the service's own words under "detail", either as an object with a "message" string or
// as a plain string. Any other body, including one that is not JSON, is quoted from its start.
std::string detail_message(const std::string& text) {
  try {
    const auto body = nlohmann::json::parse(text);
    if (body.is_object()) {
      if (const auto detail = body.find("detail"); detail != body.end()) {
        if (detail->is_object()) {
          const auto message = detail->find("message");
          if (message != detail->end() && message->is_string()) return message->get<std::string>();
        }
        if (detail->is_string()) return detail->get<std::string>();
      }
    }
  } catch (const nlohmann::json::exception&) {
  }
  return std::string(utf8_prefix(text, 300));
}

}  // namespace

std::string clarifier_url(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return std::string(endpoint) + "/v1/systemone";
}

std::expected<nlohmann::json, ClarifyError> clarifier_post(llm::HttpClient& client, const Clarifier& handle,
                                                           const nlohmann::json& question_set,
                                                           std::chrono::milliseconds timeout,
                                                           std::stop_token cancel) {
  llm::HttpRequest request;
  request.url = clarifier_url(handle.endpoint());
  if (!may_carry_key(request.url))
    return std::unexpected(
        ClarifyError{ClarifyError::Kind::Failed, "the prompt clarifier's address must use https"});
  request.add_header("Authorization", "Bearer " + handle.key());
  request.add_header("Content-Type", "application/json");
  // With the replace handler, invalid UTF-8 in the request becomes a replacement character; the
  // default handler would throw.
  request.body = question_set.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  long status = 0;
  std::string bytes;
  llm::HttpHandlers handlers;
  handlers.on_head = [&status](const llm::HttpHead& head) { status = head.status; };
  handlers.on_chunk = [&bytes](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  };
  std::stop_source stop;
  // If the caller has already asked to stop, this callback runs at once, and the send starts with
  // a stopped token.
  std::stop_callback on_cancel(cancel, [&stop] { stop.request_stop(); });
  Deadline deadline(stop, timeout);
  auto sent = client.send(request, stop.get_token(), handlers);
  // Joins the timer, so expired() below is final and cannot change between the send's return and
  // the check.
  deadline.end();
  if (!sent) {
    // Both the timer and the caller cancel through the same source; only the timer sets expired,
    // so a caller's stop comes out as Failed.
    if (sent.error().is_cancelled() && deadline.expired())
      return std::unexpected(ClarifyError{ClarifyError::Kind::Timeout, {}});
    return std::unexpected(ClarifyError{ClarifyError::Kind::Failed, sent.error().message});
  }

  const std::string text = utf8_lossy(bytes);
  // Any other status, even another 2xx, is treated as an error.
  if (status == 200) {
    try {
      return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(
          ClarifyError{ClarifyError::Kind::Failed, std::string("unreadable answer: ") + e.what()});
    }
  }
  const std::string error = std::to_string(status) + ": " + detail_message(text);
  // The kind decides how the breaker reacts: a 422 is Rejected and pauses for 900 s at once, while
  // a 500 is Failed and pauses only as the third such failure.
  switch (status) {
    case 401:
    case 402:
    case 403:
      return std::unexpected(ClarifyError{ClarifyError::Kind::AccountRefused, error});
    case 400:
    case 413:
    case 415:
    case 422:
      return std::unexpected(ClarifyError{ClarifyError::Kind::Rejected, error});
    case 429:
    case 529:
      return std::unexpected(ClarifyError{ClarifyError::Kind::Busy, {}});
    default:
      return std::unexpected(ClarifyError{ClarifyError::Kind::Failed, error});
  }
}

}  // namespace doskel::core
