#include "app/platform/debug/debug_recorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "app/platform/debug/backlog_pack.hpp"
#include "app/platform/debug/value_cap.hpp"
#include "base/diagnostics.hpp"
#include "base/files/atomic_file.hpp"
#include "base/sha256.hpp"
#include "base/text/ascii.hpp"

namespace doskel::app {
namespace {

std::uint64_t wall_clock_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool is_turn_event(std::string_view kind) { return kind == "user" || kind == "sse"; }

std::string normalized_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    c = ascii_lower(c);
    if (c == '-') c = '_';
  }
  return out;
}

// Names under which a request carries a credential. "key" alone is too
// common a member name in bodies (tool inputs) and is masked only in
// addresses, where it is the usual name of an API key parameter.
constexpr std::array<std::string_view, 18> secret_names = {
    "api_key",       "apikey",   "x_api_key",     "x_goog_api_key", "authorization", "proxy_authorization",
    "password",      "passwd",   "secret",        "client_secret",  "token",         "access_token",
    "refresh_token", "id_token", "session_token", "private_key",    "bearer",        "cookie"};

bool is_secret_name(std::string_view name, bool in_url) {
  const std::string n = normalized_name(name);
  if (in_url && (n == "key" || n == "sig" || n == "auth")) return true;
  return std::find(secret_names.begin(), secret_names.end(), n) != secret_names.end();
}

constexpr std::string_view mask = "********";

void mask_in_place(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.value().is_string() && is_secret_name(it.key(), false))
        it.value() = mask;
      else
        mask_in_place(it.value());
    }
  } else if (value.is_array()) {
    for (auto& item : value) mask_in_place(item);
  }
}

}  // namespace

DebugRecorder::DebugRecorder(DebugRecorderHooks hooks) : hooks_(std::move(hooks)) {}

void DebugRecorder::feed_emit(std::string_view kind, nlohmann::json data) {
  // Numbering and sending happen in one order, so the backlog and every
  // window see the events in `seq` order even when threads record at once;
  // the backlog lock itself is held only to append.
  std::lock_guard order(order_lock_);
  cap_recorded_texts(data);
  nlohmann::json event = nlohmann::json::object();
  event["data"] = std::move(data);
  event["kind"] = std::string(kind);
  event["seq"] = events_.fetch_add(1);
  event["ts"] = wall_clock_millis();
  StoredEvent stored{std::string(kind), event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  stored.size = stored.text.size();
  {
    std::lock_guard guard(lock_);
    make_room(stored.kind, stored.size);
    backlog_bytes_ += stored.size;
    open_bytes_ += stored.size;
    if (stored.kind == "sse") stream_bytes_ += stored.size;
    backlog_.push_back(std::move(stored));
    if (open_bytes_ >= pack_block_bytes) pack_open_events();
  }
  if (!hooks_.emit_to_window) return;
  hooks_.emit_to_window("debug", "debug://event", event);
  if (peek_enabled_.load() && is_turn_event(kind)) hooks_.emit_to_window("main", "debug://peek", event);
}

void DebugRecorder::drop_front() {
  const StoredEvent& front = backlog_.front();
  if (front.kind == "sse") stream_bytes_ -= front.size;
  if (!front.block) open_bytes_ -= front.size;
  backlog_bytes_ -= front.size;
  backlog_.pop_front();
}

void DebugRecorder::pack_open_events() {
  // The events not yet in a block are the newest ones, together at the end.
  auto first = backlog_.end();
  while (first != backlog_.begin() && !std::prev(first)->block) --first;
  if (first == backlog_.end()) return;
  std::string text;
  text.reserve(open_bytes_);
  for (auto it = first; it != backlog_.end(); ++it) text += it->text;
  auto block = std::make_shared<PackedBlock>();
  block->packed = pack_backlog_text(text);
  block->size = text.size();
  std::size_t offset = 0;
  for (auto it = first; it != backlog_.end(); ++it) {
    it->block = block;
    it->offset = offset;
    offset += it->size;
    std::string().swap(it->text);
  }
  open_bytes_ = 0;
}

nlohmann::json DebugRecorder::EventReader::read(const StoredEvent& event) {
  if (!event.block) return nlohmann::json::parse(event.text);
  if (block_ != event.block.get()) {
    text_ = unpack_backlog_text(event.block->packed, event.block->size);
    block_ = event.block.get();
  }
  return nlohmann::json::parse(std::string_view(text_).substr(event.offset, event.size));
}

void DebugRecorder::make_room(std::string_view kind, std::size_t incoming) {
  // The newest event is kept even when it alone is over the byte bound.
  while (!backlog_.empty() &&
         (backlog_.size() >= backlog_limit || backlog_bytes_ + incoming > backlog_byte_limit))
    drop_front();
  if (debug_window_open_.load() || kind != "sse") return;
  // The oldest pieces go; the other events of their turns stay.
  auto it = backlog_.begin();
  while (stream_bytes_ > 0 && stream_bytes_ + incoming > closed_stream_byte_limit) {
    it = std::find_if(it, backlog_.end(), [](const StoredEvent& event) { return event.kind == "sse"; });
    stream_bytes_ -= it->size;
    backlog_bytes_ -= it->size;
    if (!it->block) open_bytes_ -= it->size;
    it = backlog_.erase(it);
  }
}

nlohmann::json DebugRecorder::backlog() const {
  std::lock_guard guard(lock_);
  nlohmann::json out = nlohmann::json::array();
  EventReader reader;
  for (const auto& event : backlog_) out.push_back(reader.read(event));
  return out;
}

void DebugRecorder::clear() {
  std::lock_guard guard(lock_);
  backlog_.clear();
  backlog_bytes_ = 0;
  stream_bytes_ = 0;
  open_bytes_ = 0;
}

std::size_t DebugRecorder::backlog_bytes() const {
  std::lock_guard guard(lock_);
  return backlog_bytes_;
}

std::size_t DebugRecorder::held_bytes() const {
  std::lock_guard guard(lock_);
  std::size_t held = 0;
  const PackedBlock* counted = nullptr;
  for (const auto& event : backlog_) {
    if (!event.block) {
      held += event.text.size();
    } else if (event.block.get() != counted) {
      counted = event.block.get();
      held += counted->packed.size();
    }
  }
  return held;
}

void DebugRecorder::set_debug_window_open(bool open) {
  debug_window_open_.store(open);
  if (open) return;
  std::lock_guard guard(lock_);
  make_room("sse", 0);
}

nlohmann::json DebugRecorder::peek(bool on) {
  peek_enabled_.store(on);
  nlohmann::json out = nlohmann::json::array();
  if (!on) return out;
  std::lock_guard guard(lock_);
  auto start = backlog_.begin();
  for (auto it = backlog_.rbegin(); it != backlog_.rend(); ++it) {
    if (it->kind == "user") {
      start = std::prev(it.base());
      break;
    }
  }
  EventReader reader;
  for (auto it = start; it != backlog_.end(); ++it)
    if (is_turn_event(it->kind)) out.push_back(reader.read(*it));
  return out;
}

void DebugRecorder::debug_event(std::string_view kind, const nlohmann::json& data) { feed_emit(kind, data); }

std::uint64_t DebugRecorder::debug_request(std::string_view wire, std::string_view url,
                                           std::string_view model, const nlohmann::json& body) {
  const std::uint64_t number = requests_.fetch_add(1) + 1;
  nlohmann::json record = nlohmann::json::object();
  record["id"] = number;
  record["model"] = std::string(model);
  record["url"] = std::string(url);
  record["wire"] = std::string(wire);
  std::call_once(log_requests_once_,
                 [this] { log_requests_enabled_ = hooks_.log_requests && hooks_.log_requests(); });
  // The body is the whole conversation: copied only where it is kept.
  if (log_requests_enabled_ || debug_window_open_.load()) record["body"] = body;
  if (log_requests_enabled_) save_request(number, wire, record);
  record["summary"] = summarize_request_body(body);
  feed_emit("request", std::move(record));
  return number;
}

void DebugRecorder::debug_sse(std::uint64_t id, std::string_view event, std::string_view data) {
  nlohmann::json record = nlohmann::json::object();
  record["data"] = std::string(data);
  record["event"] = std::string(event);
  record["id"] = id;
  feed_emit("sse", std::move(record));
}

void DebugRecorder::debug_failure(std::string_view kind, std::string_view message, std::string_view context) {
  if (hooks_.report_failure) hooks_.report_failure(kind, message, context);
}

void DebugRecorder::save_request(std::uint64_t number, std::string_view wire, const nlohmann::json& record) {
  const std::filesystem::path folder =
      (hooks_.data_dir ? hooks_.data_dir() : std::filesystem::path()) / "requests";
  const std::filesystem::path path =
      folder / request_file_name(static_cast<std::int64_t>(wall_clock_millis()), number, wire);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string error;
  if (ec) {
    error = ec.message();
  } else {
    ::chmod(folder.c_str(), 0700);
    const auto written = write_file_atomically(
        path, mask_request_secrets(record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
        0600);
    if (!written) error = written.error().message;
  }
  if (!error.empty()) log_line_as_written("could not save request to " + path.string() + ": " + error);
}

namespace {
std::atomic<DebugRecorder*> attached{nullptr};
// Owns the attached recorder for the life of the process.
std::atomic<std::shared_ptr<DebugRecorder>*> attached_owner{nullptr};
}  // namespace

bool attach_debug_recorder(std::shared_ptr<DebugRecorder> recorder) {
  if (!recorder) return false;
  DebugRecorder* expected = nullptr;
  // Kept for the life of the process: readers hold the raw pointer unlocked.
  auto* keep = new std::shared_ptr<DebugRecorder>(recorder);
  if (!attached.compare_exchange_strong(expected, recorder.get())) {
    delete keep;
    return false;
  }
  attached_owner.store(keep, std::memory_order_release);
  core::install_debug_sink(std::move(recorder));
  return true;
}

DebugRecorder* debug_recorder() { return attached.load(std::memory_order_acquire); }

void debug_feed_emit(std::string_view kind, nlohmann::json data) {
  if (auto* recorder = debug_recorder()) recorder->feed_emit(kind, std::move(data));
}

nlohmann::json summarize_request_body(const nlohmann::json& body, std::size_t max_text_bytes) {
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The conversation is "messages" on most wires, "input" on the responses
  // wire and "contents" on Gemini's.
  const nlohmann::json* messages = nullptr;
  if (body.is_object()) {
    for (const char* name : {"messages", "input", "contents"}) {
      const auto found = body.find(name);
      if (found != body.end() && found->is_array()) {
        messages = &*found;
        break;
      }
    }
  }
  nlohmann::json last = nullptr;
  if (messages && !messages->empty()) {
    last = messages->back();
    cap_recorded_texts(last, max_text_bytes);
  }
  const auto tools = body.is_object() ? body.find("tools") : body.end();
  nlohmann::json summary = nlohmann::json::object();
  summary["bytes"] = text.size();
  summary["hash"] = sha256_hex(text);
  summary["last_message"] = std::move(last);
  summary["messages"] = messages ? messages->size() : 0;
  summary["tools"] = tools != body.end() && tools->is_array() ? tools->size() : 0;
  return summary;
}

std::string request_file_name(std::int64_t unix_millis, std::uint64_t number, std::string_view wire) {
  const std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  char name[160];
  std::snprintf(name, sizeof name, "%s.%03d_%04llu_", stamp, static_cast<int>(unix_millis % 1000),
                static_cast<unsigned long long>(number));
  return std::string(name) + std::string(wire) + ".json";
}

nlohmann::json mask_request_secrets(const nlohmann::json& record) {
  nlohmann::json copy = record;
  mask_in_place(copy);
  if (copy.is_object() && copy.contains("url") && copy["url"].is_string())
    copy["url"] = mask_url_secrets(copy["url"].get<std::string>());
  return copy;
}

std::string mask_url_secrets(std::string_view url) {
  std::string out;
  std::size_t rest = 0;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t host_start = scheme + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", host_start), url.size());
    const std::string_view authority = url.substr(host_start, authority_end - host_start);
    out.append(url.substr(0, host_start));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.append(mask).append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest = authority_end;
  }
  const std::size_t query = url.find('?', rest);
  if (query == std::string_view::npos) return out.append(url.substr(rest));
  out.append(url.substr(rest, query + 1 - rest));
  const std::size_t fragment = std::min(url.find('#', query), url.size());
  std::string_view params = url.substr(query + 1, fragment - query - 1);
  bool first = true;
  while (true) {
    const std::size_t amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && is_secret_name(param.substr(0, eq), true))
      out.append(param.substr(0, eq + 1)).append(mask);
    else
      out.append(param);
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return out.append(url.substr(fragment));
}

}  // namespace doskel::app
