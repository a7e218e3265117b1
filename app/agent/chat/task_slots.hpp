// A small per-task limit on calls that run at once: a page asking the model
// in a loop waits for its own earlier questions instead of spending the
// person's credit without bound. Any thread may acquire and release.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace doskel::app {

class TaskSlots {
 public:
  explicit TaskSlots(unsigned per_task) : per_task_(per_task) {}

  class Slot {
   public:
    Slot(TaskSlots& owner, std::uint64_t task) : owner_(&owner), task_(task) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { owner_->release(task_); }

   private:
    TaskSlots* owner_;
    std::uint64_t task_;
  };

  // Waits until the task has a free slot and takes it.
  [[nodiscard]] Slot acquire(std::uint64_t task) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return running_[task] < per_task_; });
    ++running_[task];
    return Slot(*this, task);
  }

 private:
  void release(std::uint64_t task) {
    {
      std::lock_guard lock(mutex_);
      if (--running_[task] == 0) running_.erase(task);
    }
    freed_.notify_all();
  }

  const unsigned per_task_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::uint64_t, unsigned> running_;
};

}  // namespace doskel::app
