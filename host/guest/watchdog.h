// A thread that stops a guest call running longer than the time limit: the
// backstop for runaway code outside the counted ranges, where the
// instruction budget cannot see it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct uc_struct;

namespace guest {

class Watchdog {
 public:
  explicit Watchdog(uc_struct* engine);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void set_limit(uint32_t milliseconds) { limit_ms_.store(milliseconds); }
  uint32_t limit() const { return limit_ms_.load(); }

  // Brackets one run of the engine; finish() says whether the watchdog
  // stopped it.
  void start() { running_.store(++next_serial_); }
  bool finish();

 private:
  void watch();

  uc_struct* uc_;
  // running_ names the call in progress (0 when idle); the thread stops the
  // engine when one serial stays running past the limit.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::atomic<uint64_t> running_{0};
  std::atomic<uint32_t> limit_ms_;
  uint64_t next_serial_ = 0;
  uint64_t timed_out_ = 0;  // guarded by mutex_
  std::thread thread_;      // last: starts once the rest is ready
};

}  // namespace guest
