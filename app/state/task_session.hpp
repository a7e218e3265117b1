// One task: a conversation with its screen. Its session is made the first
// time a command names the task and is shared by everyone working on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/platform/runtime/locked.hpp"
#include "app/platform/runtime/queued_lock.hpp"
#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {

struct CurrentApp {
  std::int64_t id = 0;
  std::string title;
};

// What a conversation holds. The turn logic and the screen code add the
// messages and the window layout when they are built.
struct ConversationState {
  std::vector<std::string> requests;             // the person's requests, in order
  std::vector<core::llm::ChatMessage> messages;  // what the model is sent
  std::optional<CurrentApp> current_app;
  // A public gallery app on screen that was only shown, not copied (a
  // server library signed out): where it came from, for rating it. It
  // counts only while `current_app` is none.
  struct GalleryOrigin {
    std::string owner;
    std::int64_t id = 0;
  };
  std::optional<GalleryOrigin> shown_gallery_app;

  // Kept by the turn set-up from request to request. The route is decided
  // once per conversation and then holds, so the clarifier is not asked
  // again and the prompt does not change its kind halfway through.
  bool scholar_kept = false;
  bool openui_kept = false;
  bool route_settled = false;
  // The library's ids of the logged requests: the newest, and the first one
  // the others are grouped under.
  std::optional<std::int64_t> last_request_id;
  std::optional<std::int64_t> thread_root;
  // The screen: window 0 shows the task's own page, the extra windows are
  // tiled beside it. `saved_layout_name` names the layout the screen was
  // last saved as or opened from; changing the windows by hand forgets it.
  core::screen::TiledScreen screen;
  std::optional<std::string> saved_layout_name;
  // Every tool offered so far (render tools left out): a tool once offered
  // is not narrowed away from a later request of the same conversation.
  std::vector<std::string> offered_tools;
  // The saved apps named with /like-app in this conversation, each once;
  // while there are any, the model may read more of their pages.
  std::vector<std::int64_t> referenced_apps;
};

// The running turn: how to stop it and whether it has ended.
struct TurnHandle {
  std::stop_source stop;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

  bool completed() const { return finished->load(); }
  void abort() { stop.request_stop(); }
};

// "brisel-" and the 32 hexadecimal digits of a new random UUID.
std::string new_session_name();

class TaskSession {
 public:
  explicit TaskSession(std::uint64_t task_id) : task_id(task_id), session_name_(new_session_name()) {}

  // Held by a running turn for its whole run; other work on the task waits.
  QueuedLock<ConversationState> conversation_state;
  const std::uint64_t task_id;
  Locked<std::optional<TurnHandle>> turn;

  std::string session_name() const { return session_name_.get(); }
  // A task that starts afresh gets a new name with its fresh conversation.
  void renew_session_name() { session_name_.set(new_session_name()); }

 private:
  Locked<std::string> session_name_;
};

// The task map: at most one session per task id.
class TaskMap {
 public:
  std::shared_ptr<TaskSession> get_or_create(std::uint64_t task_id);
  std::shared_ptr<TaskSession> find(std::uint64_t task_id) const;
  // Forgets the task; users still holding its session keep it until they let go.
  void remove(std::uint64_t task_id);
  // Forgets the task and answers its session (null when it had none).
  std::shared_ptr<TaskSession> take(std::uint64_t task_id);
  // Whether a turn runs in any task; the map stays locked while each
  // session is asked.
  bool any_busy() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<TaskSession>> sessions_;
};

// True while a turn of the task runs.
bool task_is_busy(const TaskSession& session);

}  // namespace doskel::app
