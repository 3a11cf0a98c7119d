#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zentrik::platform {

// A fixed number of places for something costly (a browser process); whoever finds them all
// taken waits for one to free, but not past a deadline.
class Slots {
 public:
  explicit Slots(int count) : free_(count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // A place held until this goes.
  class Place {
   public:
    explicit Place(Slots* owner) : owner_(owner) {}
    Place(Place&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_) owner_->release();
    }

   private:
    Slots* owner_;
  };

  // A place, or nothing when none freed before the deadline.
  std::optional<Place> acquire(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!freed_.wait_until(lock, deadline, [this] { return free_ > 0; })) return std::nullopt;
    --free_;
    return std::optional<Place>(std::in_place, this);
  }

 private:
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace zentrik::platform
