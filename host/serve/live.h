// The panel fed live (serve --panel --live --feed): a simulator's lines
// received on the feed's own thread, each well-formed line recorded when
// asked, and the newest line set on the panel by the panel's worker, which
// publishes the refreshed state to the page's event stream. A line that
// comes while the worker is busy replaces the one waiting, so the page is
// never behind by more than one refresh however fast the feed. Between
// lines the feed's status goes out twice a second as a "feed" event, so
// the page sees the feed fall silent.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "feed/feed_file.h"
#include "feed/line.h"
#include "feed/receiver.h"
#include "feed/recorder.h"
#include "panel_bench.h"

namespace serve {

struct LiveServe {
  std::string live;                // udp:HOST:PORT; empty: no feed
  std::string feed;                // the feed file
  std::vector<std::string> from;   // addresses beside loopback ones that may feed the panel
  std::string record;              // a flight file to record into; empty: none
};

// Queues a job on the panel's worker; false when it cannot.
using PostToPanel = std::function<bool(std::function<void()>)>;

class LiveFeed {
 public:
  // Reads the feed, binds its socket and opens the recording; nothing runs
  // until start().
  static common::Result<std::unique_ptr<LiveFeed>> open(const LiveServe& options, PanelBench& panel,
                                                        PostToPanel post);
  ~LiveFeed();

  // Where the feed is received: "udp:127.0.0.1:5500".
  std::string where() const { return receiver_->where(); }

  void start();
  // Stops receiving and ends the recording (a whole file, named); its rows,
  // 0 without one.
  common::Result<uint64_t> stop();

  // The feed's status (feed::Intake::status) with "recording": {"file",
  // "rows"} or null.
  Json status();

 private:
  LiveFeed(feed::Feed feed, std::string where, PanelBench& panel, PostToPanel post);
  void on_line(const feed::Line& line, feed::Clock::time_point at);
  void show_newest();

  feed::Intake intake_;
  PanelBench& panel_;
  PostToPanel post_;
  std::unique_ptr<feed::Receiver> receiver_;
  std::unique_ptr<feed::Recorder> recorder_;
  std::string record_path_;
  std::mutex recorder_mutex_;
  std::optional<common::Error> recording_error_;
  std::atomic<bool> pending_{false};  // a job to show the newest line is queued

  std::mutex tick_mutex_;
  std::condition_variable tick_;
  bool stopping_ = false;
  std::thread ticker_;
  bool started_ = false;
};

}  // namespace serve
