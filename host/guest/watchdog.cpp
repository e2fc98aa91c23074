#include "guest/watchdog.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>

namespace guest {

namespace {
constexpr uint32_t kDefaultTimeLimitMs = 10'000;
}

Watchdog::Watchdog(uc_struct* engine)
    : uc_(engine), limit_ms_(kDefaultTimeLimitMs), thread_([this] { watch(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool Watchdog::finish() {
  std::lock_guard lock(mutex_);
  const uint64_t serial = running_.load();
  running_.store(0);
  return timed_out_ == serial;
}

void Watchdog::watch() {
  std::unique_lock lock(mutex_);
  uint64_t seen = 0;
  auto seen_since = std::chrono::steady_clock::now();
  while (!quit_) {
    const uint32_t limit = limit_ms_.load();
    const auto poll = std::chrono::milliseconds(std::clamp<uint32_t>(limit / 4, 1, 50));
    wake_.wait_for(lock, poll);
    if (quit_) break;
    const uint64_t serial = running_.load();
    const auto now = std::chrono::steady_clock::now();
    if (serial == 0 || serial != seen) {
      seen = serial;
      seen_since = now;
      continue;
    }
    // The call cannot end while we hold the mutex (finish() takes it), so
    // this stops that call and no other. A stop the engine refuses is tried
    // again at the next poll.
    if (now - seen_since >= std::chrono::milliseconds(limit) && timed_out_ != serial &&
        uc_emu_stop(uc_) == UC_ERR_OK) {
      timed_out_ = serial;
    }
  }
}

}  // namespace guest
