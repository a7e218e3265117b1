// Questions put to the person that wait for one answer each: approvals, app
// choices and reviews. Each is kept by its request id and tagged with the
// task that asked, so cancelling a task drops exactly its own questions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace doskel::app {

namespace detail {
template <typename T>
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<T> value;
  bool closed = false;

  void close(std::optional<T> answer) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      value = std::move(answer);
    }
    ready.notify_all();
  }
};
}  // namespace detail

// The asking side of one question.
template <typename T>
class PendingAnswer {
 public:
  // The answer; none when the question was dropped (its task cancelled) or
  // `stop` was requested first.
  std::optional<T> wait(std::stop_token stop = {}) {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, stop, [&] { return slot_->closed; });
    return slot_->closed ? slot_->value : std::nullopt;
  }

 private:
  template <typename>
  friend class PendingAnswers;
  explicit PendingAnswer(std::shared_ptr<detail::AnswerSlot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::AnswerSlot<T>> slot_;
};

template <typename T>
class PendingAnswers {
 public:
  ~PendingAnswers() {
    for (auto& [id, entry] : entries_) entry.slot->close(std::nullopt);
  }

  // Registers a question. A question still pending under the same id is
  // dropped in its favour.
  PendingAnswer<T> ask(const std::string& request_id, std::uint64_t task_id) {
    auto slot = std::make_shared<detail::AnswerSlot<T>>();
    std::shared_ptr<detail::AnswerSlot<T>> replaced;
    {
      std::lock_guard lock(mutex_);
      auto [it, inserted] = entries_.try_emplace(request_id, Entry{task_id, slot});
      if (!inserted) {
        replaced = std::move(it->second.slot);
        it->second = Entry{task_id, slot};
      }
    }
    if (replaced) replaced->close(std::nullopt);
    return PendingAnswer<T>(std::move(slot));
  }

  // Hands the answer to the waiting question and forgets it; false when no
  // question waits under that id (already answered, dropped or never asked).
  bool answer(const std::string& request_id, T value) {
    std::shared_ptr<detail::AnswerSlot<T>> slot;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(request_id);
      if (it == entries_.end()) return false;
      slot = std::move(it->second.slot);
      entries_.erase(it);
    }
    slot->close(std::move(value));
    return true;
  }

  // Drops every question of the task; their askers wake with no answer.
  // Answers the dropped request ids; `while_locked` sees them before the
  // map is unlocked, so nothing can be asked or answered in between.
  std::vector<std::string> drop_task(std::uint64_t task_id) {
    return drop_task(task_id, [](const std::vector<std::string>&) {});
  }
  template <typename F>
  std::vector<std::string> drop_task(std::uint64_t task_id, F&& while_locked) {
    std::vector<std::shared_ptr<detail::AnswerSlot<T>>> dropped;
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.task_id == task_id) {
          ids.push_back(it->first);
          dropped.push_back(std::move(it->second.slot));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      std::forward<F>(while_locked)(ids);
    }
    for (auto& slot : dropped) slot->close(std::nullopt);
    return ids;
  }

  std::optional<std::uint64_t> task_of(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.task_id;
  }

 private:
  struct Entry {
    std::uint64_t task_id;
    std::shared_ptr<detail::AnswerSlot<T>> slot;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace doskel::app
