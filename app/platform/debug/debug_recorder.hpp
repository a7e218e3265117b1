// The debug recorder: keeps the newest debug events in memory for the debug
// window (at most 5000, and at most 16 MiB of their JSON text, of which at
// most 1 MiB of streamed pieces while the window is closed), sends each
// new one to the window labelled "debug" as it happens and, while peeking is
// on, the events of the current turn to the main window. With
// "--log-requests" on the command line it also saves each model request as a
// JSON file under "requests" in the data directory.
//
// Every model request carries the whole conversation so far, so keeping
// each body would make the backlog grow with the square of a conversation.
// A request event keeps a summary of its body (size, counts, the last
// message, a hash) and the body itself only while the debug window is open
// or requests are being saved. A streamed answer is recorded chunk by
// chunk, each chunk an event many times its text, so with the window closed
// the backlog keeps only the newest megabyte of them: a long conversation
// would otherwise grow the program by its record rather than by its text.
// The other events of a turn repeat those of the turn before almost word for
// word (the prompt's sections, the tool list), so all but the newest are
// kept deflated in blocks: the same events, in a small part of the memory.
//
// Every member may be called from any thread. The backlog lock is held only
// while the backlog is changed or copied; windows are reached after it is
// released, in the order of the events' `seq`.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/trace/debug_sink.hpp"

namespace doskel::app {

// Sends an event to the window with this label; does nothing when no such
// window is open.
using WindowEmitter =
    std::function<void(std::string_view label, std::string_view event, const nlohmann::json& payload)>;

struct DebugRecorderHooks {
  WindowEmitter emit_to_window;
  // The data directory; asked only when a request is saved.
  std::function<std::filesystem::path()> data_dir;
  // Whether requests are saved; asked once, on the first request. Unset: no.
  std::function<bool()> log_requests;
  // Where failures of model calls and the like go on to become error
  // reports. Unset: they are only recorded.
  std::function<void(std::string_view kind, std::string_view message, std::string_view context)>
      report_failure;
};

class DebugRecorder final : public core::DebugSink {
 public:
  static constexpr std::size_t backlog_limit = 5000;
  static constexpr std::size_t backlog_byte_limit = 16 * 1024 * 1024;
  // The JSON text of "sse" events kept while the debug window is closed.
  static constexpr std::size_t closed_stream_byte_limit = 1024 * 1024;
  // Longest text kept of any value of a request's last message in its summary.
  static constexpr std::size_t summary_text_limit = 2048;
  // The JSON text of the newest events kept as it is; beyond it they are
  // deflated together.
  static constexpr std::size_t pack_block_bytes = 64 * 1024;

  explicit DebugRecorder(DebugRecorderHooks hooks);

  // Records one event: {data, kind, seq, ts}.
  void feed_emit(std::string_view kind, nlohmann::json data);

  // The backlog, oldest first.
  nlohmann::json backlog() const;
  void clear();
  // The JSON text the backlog holds, in bytes.
  std::size_t backlog_bytes() const;
  // What that text takes in memory: the newest events' text and the
  // deflated blocks of the older ones.
  std::size_t held_bytes() const;
  // Told by the shell as the debug window opens and closes; closing drops
  // the streamed pieces over the closed window's bound.
  void set_debug_window_open(bool open);
  // Turns peeking on or off; when on, answers the events of the current turn:
  // the newest "user" event (or the oldest event when there is none) and
  // every later "user" and "sse" event.
  nlohmann::json peek(bool on);

  void debug_event(std::string_view kind, const nlohmann::json& data) override;
  std::uint64_t debug_request(std::string_view wire, std::string_view url, std::string_view model,
                              const nlohmann::json& body) override;
  void debug_sse(std::uint64_t id, std::string_view event, std::string_view data) override;
  void debug_failure(std::string_view kind, std::string_view message, std::string_view context) override;

 private:
  // Drops the oldest events until an event of `kind` and `incoming` bytes
  // fits; the lock held.
  void make_room(std::string_view kind, std::size_t incoming);
  void drop_front();
  // Deflates the events not yet in a block into one; the lock held.
  void pack_open_events();
  void save_request(std::uint64_t number, std::string_view wire, const nlohmann::json& record);

  struct PackedBlock {
    std::string packed;
    std::size_t size = 0;
  };
  // An event as the backlog holds it: its JSON text, or where it lies in a
  // deflated block, with the kind beside it so peeking reads only the events
  // it answers. A block goes with the last of its events.
  struct StoredEvent {
    std::string kind;
    std::string text;
    std::size_t size = 0;
    std::shared_ptr<const PackedBlock> block;
    std::size_t offset = 0;
  };
  // Reads events in order, inflating each block once.
  class EventReader {
   public:
    nlohmann::json read(const StoredEvent& event);

   private:
    const PackedBlock* block_ = nullptr;
    std::string text_;
  };

  DebugRecorderHooks hooks_;
  // Taken again by a window emitter that records an event of its own.
  std::recursive_mutex order_lock_;
  mutable std::mutex lock_;
  std::deque<StoredEvent> backlog_;
  std::size_t backlog_bytes_ = 0;
  std::size_t stream_bytes_ = 0;
  // The JSON text of the events not yet in a block, which are the newest.
  std::size_t open_bytes_ = 0;
  std::atomic<bool> debug_window_open_{false};
  std::atomic<std::uint64_t> events_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<bool> peek_enabled_{false};
  std::once_flag log_requests_once_;
  bool log_requests_enabled_ = false;
};

// The process-wide recorder. Attaching sets it and installs it as the debug
// sink; the first attachment wins, a later one is dropped and answers false.
bool attach_debug_recorder(std::shared_ptr<DebugRecorder> recorder);
// The attached recorder, or null.
DebugRecorder* debug_recorder();
// Records an event on the attached recorder; dropped when none is attached.
void debug_feed_emit(std::string_view kind, nlohmann::json data);

// The file name of a saved request: local time "%Y-%m-%d_%H-%M-%S.mmm", the
// number with at least four digits, the wire, ".json".
// What a request event keeps of a body it does not keep whole: "bytes" of
// its JSON text, "hash" (SHA-256 of that text), the number of "messages" and
// "tools", and the "last_message" with its texts cut to `max_text_bytes`.
nlohmann::json summarize_request_body(const nlohmann::json& body,
                                      std::size_t max_text_bytes = DebugRecorder::summary_text_limit);

std::string request_file_name(std::int64_t unix_millis, std::uint64_t number, std::string_view wire);

// A copy of a saved request with every key, token and password replaced by
// "********": string members named like a secret, and the address's
// user information and secret query parameters.
nlohmann::json mask_request_secrets(const nlohmann::json& record);
std::string mask_url_secrets(std::string_view url);

}  // namespace doskel::app
