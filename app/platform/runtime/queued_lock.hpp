// A lock over a value whose holder may keep it across waits and whose
// waiters get it in the order they asked. The holder's guard may be moved to
// and released from another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace doskel::app {

template <typename T>
class QueuedLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class QueuedLock;
    explicit Guard(QueuedLock* owner) : owner_(owner) {}
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }
    QueuedLock* owner_;
  };

  QueuedLock() = default;
  QueuedLock(const QueuedLock&) = delete;
  QueuedLock& operator=(const QueuedLock&) = delete;

  Guard lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turned_.wait(lock, [&] { return serving_ == ticket; });
    return Guard(this);
  }

  // Takes the lock only when nobody holds it and nobody waits for it.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (serving_ != next_ticket_) return std::nullopt;
    ++next_ticket_;
    return Guard(this);
  }

 private:
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
    }
    turned_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turned_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  T value_{};
};

}  // namespace doskel::app
