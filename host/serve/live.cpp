/*
 * Runs a simulator feed across three threads. The receiver's thread hands each line to on_line,
 * which records it and posts at most one waiting show_newest job; that job, run through the posted
 * queue, sets the newest values on the panel. A ticker thread sends the status to the panel's
 * followers between lines. Call open, then start, then stop; the destructor stops too.
 */
#include "live.h"

#include <atomic>

namespace serve {

common::Result<std::unique_ptr<LiveFeed>> LiveFeed::open(const LiveServe& options, PanelBench& panel,
                                                         PostToPanel post) {
  HOST_TRY_ASSIGN(address, feed::parse_live(options.live));
  HOST_TRY_ASSIGN(f, feed::read_feed_file(options.feed));
  HOST_TRY_ASSIGN(receiver, feed::Receiver::bind(address, options.from));
  const std::string where = receiver->where();
  std::unique_ptr<LiveFeed> live(new LiveFeed(f, where, panel, std::move(post)));
  live->receiver_ = std::move(receiver);
  if (!options.record.empty()) {
    HOST_TRY_ASSIGN(recorder, feed::Recorder::open(options.record, f,
                                                   "recorded by gaugehost serve --feed " + options.feed +
                                                       " --live " + where));
    live->recorder_ = std::move(recorder);
    live->record_path_ = options.record;
  }
  return live;
}

LiveFeed::LiveFeed(feed::Feed feed, std::string where, PanelBench& panel, PostToPanel post)
    : intake_(std::move(feed), std::move(where)), panel_(panel), post_(std::move(post)) {}

LiveFeed::~LiveFeed() { (void)stop(); }

void LiveFeed::start() {
  if (started_) return;
  started_ = true;
  panel_.live_status([this] { return status(); });
  receiver_->start(intake_, [this](const feed::Line& line, feed::Clock::time_point at) { on_line(line, at); });
  ticker_ = std::thread([this] {
    std::unique_lock lock(tick_mutex_);
    // The wait gives up the lock and returns false after each 500 ms that passes without
    // stopping_, which sends one status; once stopping_ is set it returns true and the thread
    // ends.
    while (!tick_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; }))
      panel_.notify("feed", status());
  });
}

// On the receiving thread: every line to the recording, and a job for the
// panel's worker unless one is waiting already (it takes the newest line).
void LiveFeed::on_line(const feed::Line& line, feed::Clock::time_point at) {
  if (recorder_) {
    std::lock_guard lock(recorder_mutex_);
    // The first failed write is kept for status() and ends the recording's growth; the panel goes
    // on being fed.
    if (!recording_error_)
      if (auto added = recorder_->add(line, at); !added) recording_error_ = added.error();
  }
  // exchange returns the old flag, so in a burst only the first line queues a job. If the queue
  // refuses it the flag is lowered again, or no later line would ever be posted.
  if (pending_.exchange(true)) return;
  if (!post_([this] { show_newest(); })) pending_ = false;
}

// On the panel's worker.
void LiveFeed::show_newest() {
  // Lowered before the newest line is read, so a line arriving after the read queues its own job.
  // Lowered afterwards, that line could go unshown until another came.
  pending_ = false;
  auto newest = intake_.newest();
  if (!newest) return;
  const auto& fields = intake_.feed().fields;
  std::vector<std::pair<uint32_t, double>> values;
  values.reserve(fields.size());
  for (size_t i = 0; i < fields.size() && i < newest->line.values.size(); ++i)
    values.emplace_back(fields[i].id, newest->line.values[i]);
  panel_.set_live(values);
}

common::Result<uint64_t> LiveFeed::stop() {
  if (!started_ && !recorder_) return uint64_t{0};
  // Both places that call the status function hold a lock live_status takes, so once this returns
  // the panel no longer calls into this object.
  if (started_) panel_.live_status({});
  started_ = false;
  receiver_->stop();
  {
    // Set under the ticker's mutex so that the change cannot fall between its check of the flag
    // and its sleep, where the notify would be missed.
    std::lock_guard lock(tick_mutex_);
    stopping_ = true;
  }
  tick_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_) return uint64_t{0};
  auto rows = recorder_->finish();
  recorder_.reset();
  return rows;
}

Json LiveFeed::status() {
  Json s = intake_.status(feed::Clock::now());
  std::lock_guard lock(recorder_mutex_);
  if (recorder_) {
    s["recording"] = {{"file", record_path_}, {"rows", recorder_->rows()}};
    if (recording_error_) s["recording"]["error"] = recording_error_->message;
  } else {
    s["recording"] = nullptr;
  }
  return s;
}

}  // namespace serve
