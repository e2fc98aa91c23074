// An animated WebP, lossless, made with libwebp's animation encoder one
// frame at a time. Each frame shows from its timestamp until the next one's;
// the encoder folds a frame identical to the one before into that frame's
// duration, so a still stretch of a flight costs one frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "render/image.h"

namespace panel {

class WebpAnimation {
 public:
  // Frames of width x height pixels.
  static common::Result<std::unique_ptr<WebpAnimation>> start(int width, int height);
  ~WebpAnimation();

  // A frame shown from timestamp_ms on; timestamps must rise.
  common::Status add(const render::Image& frame, int timestamp_ms);
  // The file, the last frame ending at end_ms.
  common::Result<std::vector<uint8_t>> finish(int end_ms);

 private:
  struct Impl;
  explicit WebpAnimation(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace panel
