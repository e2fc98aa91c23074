// The host's wsprintfA: the Windows formatter the modules import from user32,
// for the conversions gauges use. Pure: arguments come from a callback that
// reads the guest's stack, strings from a callback that reads guest memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"

namespace gaugehost {

// Like the Windows function, output stops at 1024 characters (the longest
// buffer wsprintfA is documented to fill); the NUL is not counted.
inline constexpr size_t kWsprintfMaxOutput = 1024;

struct WsprintfArgs {
  // Next 32-bit variadic argument word.
  std::function<common::Result<uint32_t>()> next_word;
  // A NUL-terminated string at a guest address (for %s), at most max bytes.
  std::function<common::Result<std::string>(uint32_t address, size_t max)> read_string;
};

// Formats like wsprintfA: %[flags][width][.precision][h|l]type with flags
// '-', '0', '#', types d i u x X c s and %%. Anything else is an Error naming
// the unsupported conversion. Returns the text without its NUL.
common::Result<std::string> format_wsprintf(const std::string& format, const WsprintfArgs& args);

}  // namespace gaugehost
