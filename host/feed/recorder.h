// Recording a feed as a flight file: one row a well-formed line, its time
// the seconds since the first line, one column a field ("name=id",
// ":step" after it where the field is stepped), the host values exactly as they were
// set. `replay` and `serve --flight` play it like any other flight.
//
// The file is written unnamed beside its final name and given that name
// only by finish(): a recording that is interrupted, fails or is dropped
// leaves a whole file or none, never a part of one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "line.h"

namespace feed {

class Recorder {
 public:
  // Starts the file that finish() names path. comment: a line for the
  // file's head ("recorded by ... from ..."). A feed with a field that
  // allows NaN or infinity cannot be recorded (a flight holds finite
  // numbers only).
  static common::Result<std::unique_ptr<Recorder>> open(const std::string& path, const Feed& feed,
                                                      const std::string& comment);
  ~Recorder();  // without finish(): nothing is left

  // One line that arrived at `at`. A line at the same microsecond as the
  // row before is skipped (a flight's times rise). An Error when the
  // recording has reached the flight file's limits (size or length) or a
  // write failed; the rows before it are kept.
  common::Status add(const Line& line, Clock::time_point at);

  // Writes the rest and gives the file its name; the rows written.
  common::Result<uint64_t> finish();

  uint64_t rows() const { return rows_; }
  uint64_t skipped() const { return skipped_; }
  // Seconds from the first row to the last.
  double seconds() const { return last_; }

 private:
  Recorder() = default;
  common::Status flush();

  std::string path_, folder_;
  std::string temporary_;  // the named temporary, where the folder has no unnamed files
  int fd_ = -1;
  std::string buffer_;
  uint64_t bytes_ = 0, rows_ = 0, skipped_ = 0;
  Clock::time_point first_{};
  int64_t last_micros_ = -1;
  double last_ = 0;
  bool full_ = false;
};

}  // namespace feed
