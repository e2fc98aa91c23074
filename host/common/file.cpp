/*
 * Reads a whole regular file into memory, or returns an error worded to follow the file's name.
 * The path is checked by stat, opened, and checked again through the descriptor, whose size is
 * then held against the caller's limit before any memory is set aside. System failures are
 * reported in the words strerror has for errno.
 */
#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "is not a regular file";
}

Error system_error(int err) { return make_error(std::strerror(err)); }

}  // namespace

Result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return make_error(kind_of(st.st_mode));
  // Non-blocking, and checked again once open: the path may have changed
  // between the two looks.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  // Closes the descriptor on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return make_error(kind_of(st.st_mode));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file of exactly max_bytes is still accepted.
  if (size > max_bytes) {
    return make_error("is " + std::to_string(size) + " bytes, over the limit of " +
                      std::to_string(max_bytes) + " bytes");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  // One read may return fewer bytes than asked, so this goes on until the size taken from fstat is
  // filled. An empty file skips the loop, and bytes appended after the fstat are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) return make_error("ended after " + std::to_string(done) + " of " +
                                  std::to_string(size) + " bytes while being read");
    done += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace common
