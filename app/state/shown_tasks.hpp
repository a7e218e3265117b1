// What the main window shows of its tasks, kept so that a front end loaded
// anew (its web process ended) draws them again: the open tasks in their
// order and the one in front; each task's requests and how each turn ended;
// the running turn's answer so far; what window 0 and the extra windows of
// its screen show.
//
// It is fed with each request as its turn starts and with the task events
// as the views get them, and reads nothing of the task's session: a running
// turn holds its conversation's lock for its whole run, and a page loaded
// anew must not wait for that. A turn's answer is kept only while the turn
// runs and freed when it ends, so a task costs its requests, its screen's
// page names and at most one turn's visible text.
//
// Any thread; every member takes the record's own lock, held only for the
// record's own work. Who asks for `snapshot` on the thread that delivers the
// events to the views gets exactly what those views were sent before.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace doskel::app {

class ShownTasks {
 public:
  // The main window's open tasks in their order and the one in front, as it
  // says whenever they change. Tasks no longer open are forgotten; events of
  // a task that is not open are passed over, as the window passes them.
  void set_open(const std::vector<std::uint64_t>& order, std::uint64_t front);

  // A turn of `task` starts from `request`.
  void note_request(std::uint64_t task, std::string request);

  // The task starts afresh: no request, no answer, nothing on screen.
  void clear(std::uint64_t task);

  // One event as the views get it: its name and its payload as JSON text.
  // Only the events that change a conversation or a screen are read.
  void note_event(std::string_view name, std::string_view payload_json);

  // {tasks, front, highest, shown: [{task, turns, screen}]}: each turn as
  // {request (null when it did not start from one), state ("running",
  // "done", "error", "stopped"), error, events}, the running turn's events
  // being its answer so far as the turn's own events; the screen as the
  // stage keeps it {columns, tree, pending, windows, app}.
  nlohmann::json snapshot() const;

  // The bytes the record holds outside its own object, for measuring.
  std::size_t bytes_held() const;

  struct Step {
    bool activity = false;  // an activity's label, else a piece of the answer
    std::string text;
  };
  enum class End { Running, Done, Error, Stopped };
  struct Turn {
    std::optional<std::string> request;
    End end = End::Running;
    std::string error;
    std::vector<Step> steps;  // while it runs
  };
  struct Pane {
    std::string id;
    std::string title;
    std::optional<std::int64_t> app;
  };
  struct Screen {
    std::int64_t columns = 4;
    nlohmann::json tree = 0;
    nlohmann::json pending;
    std::map<std::uint64_t, Pane> windows;
    std::optional<Pane> app;
  };
  struct Task {
    std::vector<Turn> turns;
    Screen screen;
  };

 private:
  Task* open_task(std::uint64_t task);

  mutable std::mutex lock_;
  std::vector<std::uint64_t> order_{1};
  std::uint64_t front_ = 1;
  std::uint64_t highest_ = 1;
  std::map<std::uint64_t, Task> tasks_;
};

}  // namespace doskel::app
