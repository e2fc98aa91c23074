// The progress line of a command that takes more than a moment (check,
// sweep, replay): "gaugehost: COMMAND: TEXT" on standard error, redrawn in
// place, cleared when the work ends; nothing when standard error is not a
// terminal (or the command writes JSON), so logs and pipes see none of it.
#pragma once

#include <chrono>
#include <string>

namespace cli {

class Progress {
 public:
  // A line for command; shown only on a terminal, when wanted, and once
  // the work has taken `after` (so that quick work shows nothing).
  explicit Progress(std::string command, bool wanted = true,
                    std::chrono::milliseconds after = std::chrono::milliseconds(0));
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const { return shown_; }
  // Redraws the line with text.
  void show(const std::string& text);
  // Clears the line; a later show() draws it again.
  void clear();

 private:
  std::string command_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds after_;
};

}  // namespace cli
