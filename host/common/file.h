// Reading a file the host was handed by name, which may be anything: a
// folder, a FIFO that never ends, a link that loops, a file too large to be
// what it claims.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace common {

// The whole of the regular file at path, at most max_bytes long. Anything
// else is an Error that says what the path is instead ("is a folder", "is a
// FIFO, not a regular file", the system's own words for a missing file, a
// permission or a looping link, "is 70000000 bytes, over the limit of ...").
// A FIFO or device is refused before it is opened, so nothing blocks.
Result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_bytes);

}  // namespace common
