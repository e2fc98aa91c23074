/*
 * Writes a feed's lines as the rows of a flight file that appears under its final name only once
 * it is complete. open checks the feed and the target, creates the file and puts the head in a
 * buffer; add turns a line into a row in that buffer, and flush writes it out when it has grown
 * large. finish writes what is left, syncs it and names the file. What finish did not rename, the
 * destructor closes and removes.
 */
#include "recorder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "panel/flight.h"

namespace feed {

namespace {

namespace fs = std::filesystem;

void append_number(std::string& out, double v) {
  char text[32];
  // to_chars writes the shortest text that reads back as the same double. That takes at most 24
  // characters, so 32 are enough and the result needs no check.
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

common::Result<std::unique_ptr<Recorder>> Recorder::open(const std::string& path, const Feed& feed,
                                                       const std::string& comment) {
  for (const Field& f : feed.fields)
    if (!f.finite)
      return common::make_error(feed.path + ": field \"" + f.name +
                              "\" allows NaN and infinity, which a flight file cannot hold");
  std::unique_ptr<Recorder> r(new Recorder);
  r->path_ = path;
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent path, and the open below needs a folder to work in.
  r->folder_ = parent.empty() ? "." : parent.string();
  if (std::error_code ec; fs::is_directory(path, ec))
    return common::make_error(path + ": is a folder");
  // An unnamed file in the folder; where the file system has none, a
  // named temporary beside the file, removed unless finished.
  r->fd_ = ::open(r->folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (r->fd_ < 0) {
    // The temporary lies in the target's own folder because rename can't cross file systems.
    // mkstemp replaces the six X's in place, so name then holds the real path.
    std::string name = (fs::path(r->folder_) / ("." + fs::path(path).filename().string() + ".XXXXXX")).string();
    r->fd_ = mkstemp(name.data());
    if (r->fd_ < 0) return common::make_error(system_error(path + ": cannot write in " + r->folder_));
    r->temporary_ = name;
  }
  std::string head = "# " + comment + "\ntime";
  for (const Field& f : feed.fields)
    head += "," + f.name + "=" + std::to_string(f.id) + (f.stepped ? ":step" : "");
  head += "\n";
  for (char& c : head)
    if (c == '\r') c = ' ';
  r->buffer_ = head;
  return r;
}

Recorder::~Recorder() {
  if (fd_ >= 0) close(fd_);
  // finish clears temporary_ after its rename, so a finished recording is not removed here.
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

common::Status Recorder::flush() {
  size_t done = 0;
  // write may take fewer bytes than it was given, so the loop goes on from done; a call
  // interrupted by a signal is repeated from the same place.
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return common::make_error(system_error(path_ + ": cannot write the recording"));
    done += static_cast<size_t>(n);
  }
  bytes_ += buffer_.size();
  buffer_.clear();
  return common::Ok{};
}

common::Status Recorder::add(const Line& line, Clock::time_point at) {
  // Once a limit is hit, later rows are refused too, even a shorter one that would still fit, so
  // the recording has no hole at its end.
  if (full_) return common::make_error(path_ + ": the recording is full");
  if (rows_ == 0) first_ = at;
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(at - first_).count();
  // last_micros_ starts at -1, so the first row, at 0, passes. Comparing whole microseconds keeps
  // the written times strictly rising.
  if (micros <= last_micros_) {
    ++skipped_;
    return common::Ok{};
  }
  const double t = static_cast<double>(micros) / 1e6;
  if (t > panel::kMaxFlightTime) {
    full_ = true;
    return common::make_error(path_ + ": the recording reached a flight's limit of " +
                            std::to_string(static_cast<int>(panel::kMaxFlightTime)) + " seconds");
  }
  // The row is built apart from the buffer so that its exact size can be tested against the limit
  // before any of it is added.
  std::string row;
  append_number(row, t);
  for (double v : line.values) {
    row += ',';
    append_number(row, v);
  }
  row += '\n';
  if (bytes_ + buffer_.size() + row.size() > panel::kMaxFlightFile) {
    full_ = true;
    return common::make_error(path_ + ": the recording reached a flight file's limit of " +
                            std::to_string(panel::kMaxFlightFile >> 20) + " MiB");
  }
  buffer_ += row;
  ++rows_;
  last_micros_ = micros;
  last_ = t;
  if (buffer_.size() >= 64 * 1024) return flush();
  return common::Ok{};
}

common::Result<uint64_t> Recorder::finish() {
  if (fd_ < 0) return common::make_error(path_ + ": the recording is finished already");
  if (rows_ == 0) return common::make_error(path_ + ": no line arrived, so no flight was written");
  if (auto done = flush(); !done) return done.error();
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (fsync(fd_) != 0) return common::make_error(system_error(path_ + ": cannot write the recording"));
  if (temporary_.empty()) {
    // The unnamed file gets a temporary name, then the file's by rename.
    std::string name = (fs::path(folder_) / ("." + fs::path(path_).filename().string() + ".XXXXXX")).string();
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    // linkat fails on a name that exists instead of replacing it, so the file can't be linked to
    // its final name directly when an older recording is there.
    for (int attempt = 0;; ++attempt) {
      std::string candidate = name;
      // The six X's give way to a number of at most six digits. Process 123456 on attempt 2 gives
      // 23456 * 10 + 2 = 234562; the last digit is the attempt, hence the stop after 9.
      candidate.replace(candidate.size() - 6, 6, std::to_string(getpid() % 100000 * 10 + attempt));
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = candidate;
        break;
      }
      if (errno != EEXIST || attempt >= 9)
        return common::make_error(system_error(path_ + ": cannot name the recording"));
    }
  }
  // mkstemp creates its file readable by the owner alone, so the mode is set to what a normal
  // create would give: 0640 under a umask of 027. The umask can be read only by setting it, so it
  // is put back at once.
  fchmod(fd_, 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  close(fd_);
  fd_ = -1;
  // rename replaces an existing file in one step. If it fails, temporary_ is still set and the
  // destructor removes the file.
  if (rename(temporary_.c_str(), path_.c_str()) != 0)
    return common::make_error(system_error(path_ + ": cannot name the recording"));
  temporary_.clear();
  return rows_;
}

}  // namespace feed
