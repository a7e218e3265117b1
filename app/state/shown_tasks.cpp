#include "app/state/shown_tasks.hpp"

#include <algorithm>
#include <array>

namespace doskel::app {
namespace {

using nlohmann::json;
using Shown = ShownTasks;

constexpr std::array<std::string_view, 9> kShownEvents = {
    "agent://delta", "agent://activity", "agent://done",  "agent://error", "agent://cancelled",
    "agent://fresh", "agent://render",   "agent://saved", "agent://split",
};

std::string shown_text(const json& payload, const char* key) {
  const auto found = payload.find(key);
  return found != payload.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A string grown by an eighth at a time rather than doubled, so a long
// answer kept while it streams costs little more than its own text.
void shown_append(std::string& text, std::string_view piece) {
  if (text.size() + piece.size() > text.capacity()) {
    std::string grown;
    grown.reserve(text.size() + piece.size() + text.size() / 8);
    grown.append(text);
    text.swap(grown);
  }
  text.append(piece);
}

std::size_t shown_heap(const std::string& text) {
  // Short strings live inside the object itself.
  return text.capacity() > 15 ? text.capacity() + 1 : 0;
}

Shown::Turn* shown_first_running(Shown::Task& task) {
  const auto found = std::find_if(task.turns.begin(), task.turns.end(),
                                  [](const Shown::Turn& turn) { return turn.end == Shown::End::Running; });
  return found == task.turns.end() ? nullptr : &*found;
}

// The turn an answer's event belongs to, as the window decides it: the
// running one, or a new one for a turn that did not start from a request;
// none for the late pieces of a stopped turn.
Shown::Turn* shown_event_turn(Shown::Task& task) {
  if (Shown::Turn* running = shown_first_running(task)) return running;
  if (!task.turns.empty() && task.turns.back().end == Shown::End::Stopped) return nullptr;
  return &task.turns.emplace_back();
}

void shown_end(Shown::Turn& turn, Shown::End end) {
  turn.end = end;
  std::vector<Shown::Step>().swap(turn.steps);
}

std::uint64_t shown_highest_window(const json& node) {
  if (node.is_number_unsigned()) return node.get<std::uint64_t>();
  std::uint64_t highest = 0;
  if (const auto children = node.find("children");
      node.is_object() && children != node.end() && children->is_array())
    for (const json& child : *children) highest = std::max(highest, shown_highest_window(child));
  return highest;
}

// The screen after one "agent://split", as the stage follows it.
void shown_split(Shown::Screen& screen, const json& payload) {
  if (const auto columns = payload.find("columns");
      columns != payload.end() && columns->is_number_integer() && columns->get<std::int64_t>() != 0)
    screen.columns = columns->get<std::int64_t>();
  if (const auto close = payload.find("close"); close != payload.end() && close->is_number_unsigned()) {
    const std::uint64_t closed = close->get<std::uint64_t>();
    std::map<std::uint64_t, Shown::Pane> moved;
    for (auto& [n, pane] : screen.windows) {
      if (n < closed) moved.emplace(n, std::move(pane));
      if (n > closed) moved.emplace(n - 1, std::move(pane));
    }
    screen.windows = std::move(moved);
  }
  if (const auto tree = payload.find("tree"); tree != payload.end()) {
    screen.tree = *tree;
    const auto pending = payload.find("pending");
    screen.pending = pending == payload.end() ? json() : *pending;
  }
  if (const auto id = payload.find("id"); id != payload.end() && id->is_string()) {
    const auto index = payload.find("index");
    const std::uint64_t n =
        index != payload.end() && index->is_number_unsigned() ? index->get<std::uint64_t>() : 1;
    screen.windows[n] = Shown::Pane{id->get<std::string>(), shown_text(payload, "title"), std::nullopt};
  }
  const std::uint64_t count = shown_highest_window(screen.tree);
  std::erase_if(screen.windows, [count](const auto& entry) { return entry.first > count; });
}

void shown_answer_event(Shown::Task& task, std::string_view name, const json& payload) {
  if (name == "agent://cancelled") {
    if (Shown::Turn* running = shown_first_running(task)) shown_end(*running, Shown::End::Stopped);
    return;
  }
  if (name == "agent://activity") {
    Shown::Turn* running = shown_first_running(task);
    if (!running) return;
    std::string label = shown_text(payload, "label");
    if (!running->steps.empty() && running->steps.back().activity && running->steps.back().text == label)
      return;
    running->steps.push_back({true, std::move(label)});
    return;
  }
  if (name == "agent://delta") {
    const auto text = payload.find("text");
    if (text == payload.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) return;
    Shown::Turn* turn = shown_event_turn(task);
    if (!turn) return;
    if (!turn->steps.empty() && !turn->steps.back().activity)
      shown_append(turn->steps.back().text, text->get_ref<const std::string&>());
    else
      turn->steps.push_back({false, text->get<std::string>()});
    return;
  }
  Shown::Turn* turn = shown_event_turn(task);
  if (!turn) return;
  if (name == "agent://done") {
    // Only its answer showed a turn that did not start from a request, and
    // the answer is not kept.
    if (!turn->request) {
      task.turns.erase(task.turns.begin() + (turn - task.turns.data()));
      return;
    }
    shown_end(*turn, Shown::End::Done);
  } else {
    shown_end(*turn, Shown::End::Error);
    turn->error = shown_text(payload, "message");
    if (turn->error.empty()) turn->error = shown_text(payload, "error");
  }
}

void shown_screen_event(Shown::Task& task, std::string_view name, const json& payload) {
  Shown::Screen& screen = task.screen;
  if (name == "agent://split") return shown_split(screen, payload);
  const std::string id = shown_text(payload, "id");
  const auto app = payload.find("app");
  const std::optional<std::int64_t> number = app != payload.end() && app->is_number_integer()
                                                 ? std::optional(app->get<std::int64_t>())
                                                 : std::nullopt;
  if (name == "agent://render" && payload.contains("id") && payload["id"].is_string()) {
    screen.app = Shown::Pane{id, shown_text(payload, "title"), number};
  } else if (name == "agent://saved" && number && screen.app && screen.app->id == id) {
    screen.app->app = number;
  }
}

void shown_fresh(Shown::Task& task, const json& payload) {
  // The conversation starts again from the running request.
  std::vector<Shown::Turn> kept;
  if (Shown::Turn* running = shown_first_running(task)) kept.push_back(std::move(*running));
  task.turns = std::move(kept);
  const auto keep = payload.find("keep");
  if (keep != payload.end() && keep->is_boolean() && keep->get<bool>()) {
    task.screen.app.reset();
  } else {
    const std::int64_t columns = task.screen.columns;
    task.screen = Shown::Screen{};
    task.screen.columns = columns;
  }
}

const char* shown_state(Shown::End end) {
  switch (end) {
    case Shown::End::Running:
      return "running";
    case Shown::End::Done:
      return "done";
    case Shown::End::Error:
      return "error";
    case Shown::End::Stopped:
      return "stopped";
  }
  return "done";
}

json shown_pane(const Shown::Pane& pane) {
  json out{{"id", pane.id}, {"title", pane.title}};
  if (pane.app) out["app"] = *pane.app;
  return out;
}

json shown_turn(const Shown::Turn& turn) {
  json events = json::array();
  for (const Shown::Step& step : turn.steps)
    events.push_back(step.activity ? json{{"name", "agent://activity"}, {"payload", {{"label", step.text}}}}
                                   : json{{"name", "agent://delta"}, {"payload", {{"text", step.text}}}});
  return json{{"request", turn.request ? json(*turn.request) : json()},
              {"state", shown_state(turn.end)},
              {"error", turn.error},
              {"events", std::move(events)}};
}

json shown_screen(const Shown::Screen& screen) {
  json windows = json::object();
  for (const auto& [n, pane] : screen.windows) windows[std::to_string(n)] = shown_pane(pane);
  return json{{"columns", screen.columns},
              {"tree", screen.tree},
              {"pending", screen.pending},
              {"windows", std::move(windows)},
              {"app", screen.app ? shown_pane(*screen.app) : json()}};
}

std::size_t shown_pane_bytes(const Shown::Pane& pane) { return shown_heap(pane.id) + shown_heap(pane.title); }

}  // namespace

ShownTasks::Task* ShownTasks::open_task(std::uint64_t task) {
  if (std::find(order_.begin(), order_.end(), task) == order_.end()) return nullptr;
  return &tasks_[task];
}

void ShownTasks::set_open(const std::vector<std::uint64_t>& order, std::uint64_t front) {
  if (order.empty()) return;
  std::lock_guard guard(lock_);
  order_ = order;
  front_ = std::find(order.begin(), order.end(), front) != order.end() ? front : order.front();
  highest_ = std::max(highest_, *std::max_element(order.begin(), order.end()));
  std::erase_if(tasks_, [&](const auto& entry) {
    return std::find(order_.begin(), order_.end(), entry.first) == order_.end();
  });
}

void ShownTasks::note_request(std::uint64_t task, std::string request) {
  std::lock_guard guard(lock_);
  Task* shown = open_task(task);
  if (!shown) return;
  // A request sent again after it failed takes the failed one's place.
  const auto failed = std::find_if(shown->turns.rbegin(), shown->turns.rend(), [&](const Turn& turn) {
    return turn.end == End::Error && turn.request == request;
  });
  if (failed != shown->turns.rend()) shown->turns.erase(std::next(failed).base());
  shown->turns.push_back(Turn{std::move(request), End::Running, {}, {}});
}

void ShownTasks::clear(std::uint64_t task) {
  std::lock_guard guard(lock_);
  if (Task* shown = open_task(task)) *shown = Task{};
}

void ShownTasks::note_event(std::string_view name, std::string_view payload_json) {
  if (std::find(kShownEvents.begin(), kShownEvents.end(), name) == kShownEvents.end()) return;
  const json payload = json::parse(payload_json, nullptr, false);
  if (!payload.is_object()) return;
  const auto task = payload.find("task");
  if (task == payload.end() || !task->is_number_unsigned()) return;
  std::lock_guard guard(lock_);
  Task* shown = open_task(task->get<std::uint64_t>());
  if (!shown) return;
  if (name == "agent://fresh")
    shown_fresh(*shown, payload);
  else if (name == "agent://render" || name == "agent://saved" || name == "agent://split")
    shown_screen_event(*shown, name, payload);
  else
    shown_answer_event(*shown, name, payload);
}

nlohmann::json ShownTasks::snapshot() const {
  std::lock_guard guard(lock_);
  json shown = json::array();
  for (const std::uint64_t task : order_) {
    const auto found = tasks_.find(task);
    if (found == tasks_.end()) continue;
    json turns = json::array();
    for (const Turn& turn : found->second.turns) turns.push_back(shown_turn(turn));
    shown.push_back(
        {{"task", task}, {"turns", std::move(turns)}, {"screen", shown_screen(found->second.screen)}});
  }
  return json{{"tasks", order_}, {"front", front_}, {"highest", highest_}, {"shown", std::move(shown)}};
}

std::size_t ShownTasks::bytes_held() const {
  std::lock_guard guard(lock_);
  // A map node: its value and about four pointers' worth of tree links.
  constexpr std::size_t kNode = 4 * sizeof(void*);
  std::size_t bytes = order_.capacity() * sizeof(std::uint64_t);
  for (const auto& [number, task] : tasks_) {
    bytes += kNode + sizeof(std::pair<const std::uint64_t, Task>);
    bytes += task.turns.capacity() * sizeof(Turn);
    for (const Turn& turn : task.turns) {
      bytes += (turn.request ? shown_heap(*turn.request) : 0) + shown_heap(turn.error);
      bytes += turn.steps.capacity() * sizeof(Step);
      for (const Step& step : turn.steps) bytes += shown_heap(step.text);
    }
    const Screen& screen = task.screen;
    bytes += screen.tree.dump().size() + screen.pending.dump().size();
    if (screen.app) bytes += shown_pane_bytes(*screen.app);
    for (const auto& [n, pane] : screen.windows)
      bytes += kNode + sizeof(std::pair<const std::uint64_t, Pane>) + shown_pane_bytes(pane);
  }
  return bytes;
}

}  // namespace doskel::app
