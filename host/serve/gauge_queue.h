// One worker thread a gauge, each with its own queue of jobs. Guest work runs
// there, off the thread that handles the connections, so a gauge whose code
// runs to its instruction budget delays the requests for itself and no
// others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace serve {

class GaugeQueues {
 public:
  // capacity: the jobs one gauge may have waiting; more are refused.
  GaugeQueues(size_t gauges, size_t capacity) : capacity_(capacity) {
    for (size_t i = 0; i < gauges; ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& w : workers_) w->thread = std::thread([worker = w.get()] { worker->run(); });
  }
  ~GaugeQueues() { stop(); }
  GaugeQueues(const GaugeQueues&) = delete;
  GaugeQueues& operator=(const GaugeQueues&) = delete;

  // Queues a job on the gauge's worker; false (and the job dropped) when the
  // gauge has `capacity` jobs waiting already or the queues are stopped.
  bool post(size_t gauge, std::function<void()> job) {
    Worker& w = *workers_.at(gauge);
    {
      std::lock_guard lock(w.mutex);
      if (w.stopping || w.jobs.size() >= capacity_) return false;
      w.jobs.push_back(std::move(job));
    }
    w.wake.notify_one();
    return true;
  }

  size_t capacity() const { return capacity_; }

  // Lets each worker finish the job it runs, drops those waiting, and joins.
  void stop() {
    for (auto& w : workers_) {
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard lock(w->mutex);
        w->stopping = true;
        dropped.swap(w->jobs);
      }
      w->wake.notify_one();
    }
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
  }

 private:
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;

    void run() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [this] { return stopping || !jobs.empty(); });
          if (stopping) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
    }
  };

  size_t capacity_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace serve
