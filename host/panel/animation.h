// An animated WebP, lossless, written as its frames come: each frame is
// encoded by libwebp on its own and goes out to a sink at once, so time and
// memory stay the same per frame over any length of flight (libwebp's own
// animation encoder and muxer keep every frame until the end, and push each
// one along a list of all the others).
//
// Each frame shows from its timestamp until the next one's. A frame identical
// to the one before lengthens that one; any other frame after the first is
// the rectangle that changed, with the pixels inside it that did not change
// left transparent over the frame before, which keeps a panel whose gauges
// move a little at a time small.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "render/image.h"

namespace panel {

// Where the file's bytes go: appended in order, and the header's size
// rewritten once the last frame is out.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual common::Status append(std::span<const uint8_t> bytes) = 0;
  virtual common::Status overwrite(uint64_t offset, std::span<const uint8_t> bytes) = 0;
};

// A sink that keeps the bytes (tests, benchmarks).
class MemorySink : public ByteSink {
 public:
  common::Status append(std::span<const uint8_t> bytes) override;
  common::Status overwrite(uint64_t offset, std::span<const uint8_t> bytes) override;
  std::vector<uint8_t> bytes;
};

// The most one WebP file holds: its sizes are 32-bit, and libwebp reads no
// file whose RIFF size is over 2^32 - 10 (the file is 8 bytes more).
inline constexpr uint64_t kMaxWebpBytes = 4'294'967'294;
// The most frames a replay writes into one WebP, about 4.6 hours at 60
// frames a second: a player indexes every frame of the file before it shows
// the first.
inline constexpr int64_t kMaxWebpFrames = 1'000'000;

class WebpAnimation {
 public:
  // Frames of width x height pixels (1 to 16384), written to sink, which
  // must outlive the animation.
  static common::Result<std::unique_ptr<WebpAnimation>> start(int width, int height, ByteSink& sink);
  ~WebpAnimation();

  // A frame shown from timestamp_ms on; timestamps must rise. The frame
  // before it is written now that its duration is known.
  common::Status add(const render::Image& frame, int64_t timestamp_ms);
  // Writes the last frame, ending at end_ms, and completes the header.
  common::Status finish(int64_t end_ms);

  uint64_t bytes_written() const;
  // Frames in the file so far (identical frames folded into one).
  int64_t frames_written() const;

 private:
  struct Impl;
  explicit WebpAnimation(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace panel
