/*
 * Keeps one status line on standard error: show() returns to column one, writes the text and
 * erases what a longer earlier text left behind, and clear() wipes the line if one was drawn.
 */
#include "progress.h"

#include <unistd.h>

#include <iostream>

namespace cli {

Progress::Progress(std::string command, bool wanted, std::chrono::milliseconds after)
    : command_(std::move(command)),
      shown_(wanted && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      after_(after) {}

void Progress::show(const std::string& text) {
  if (!shown_) return;
  // The delay is checked while no line is up; one already drawn keeps updating at once.
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < after_) return;
  drawn_ = true;
  std::cerr << "\rgaugehost: " << command_ << ": " << text << "\033[K" << std::flush;
}

void Progress::clear() {
  if (drawn_) std::cerr << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace cli
