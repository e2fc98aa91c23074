#include "animation.h"

#include <webp/encode.h>
#include <webp/mux.h>

namespace panel {

struct WebpAnimation::Impl {
  WebPAnimEncoder* encoder = nullptr;
  WebPConfig config{};
  int width = 0, height = 0;
  ~Impl() {
    if (encoder) WebPAnimEncoderDelete(encoder);
  }
};

WebpAnimation::WebpAnimation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebpAnimation::~WebpAnimation() = default;

common::Result<std::unique_ptr<WebpAnimation>> WebpAnimation::start(int width, int height) {
  auto impl = std::make_unique<Impl>();
  impl->width = width, impl->height = height;
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return common::make_error("libwebp: version mismatch");
  options.allow_mixed = 0;  // every frame lossless
  // No key frames: every frame after the first is the rectangle that
  // changed, which keeps a panel whose gauges move a little at a time small.
  options.kmin = 0;
  options.kmax = 0;
  impl->encoder = WebPAnimEncoderNew(width, height, &options);
  if (!impl->encoder) return common::make_error("libwebp: cannot start an animation of that size");
  if (!WebPConfigInit(&impl->config)) return common::make_error("libwebp: version mismatch");
  impl->config.lossless = 1;
  // A low lossless effort: on the demo panel it gives files 40% smaller
  // than the lowest for 25% more time, and higher efforts gain little more
  // (BENCHMARKS.md).
  impl->config.method = 1;
  impl->config.quality = 20;
  impl->config.exact = 1;
  return std::unique_ptr<WebpAnimation>(new WebpAnimation(std::move(impl)));
}

common::Status WebpAnimation::add(const render::Image& frame, int timestamp_ms) {
  if (frame.width != impl_->width || frame.height != impl_->height)
    return common::make_error("a frame of another size than the animation's");
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return common::make_error("libwebp: version mismatch");
  picture.width = frame.width;
  picture.height = frame.height;
  picture.use_argb = 1;
  if (!WebPPictureImportRGB(&picture, frame.rgb.data(), frame.width * 3)) {
    WebPPictureFree(&picture);
    return common::make_error("libwebp: out of memory for a frame");
  }
  const int added = WebPAnimEncoderAdd(impl_->encoder, &picture, timestamp_ms, &impl_->config);
  WebPPictureFree(&picture);
  if (!added)
    return common::make_error(std::string("libwebp: ") + WebPAnimEncoderGetError(impl_->encoder));
  return common::Ok{};
}

common::Result<std::vector<uint8_t>> WebpAnimation::finish(int end_ms) {
  if (!WebPAnimEncoderAdd(impl_->encoder, nullptr, end_ms, nullptr))
    return common::make_error(std::string("libwebp: ") + WebPAnimEncoderGetError(impl_->encoder));
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(impl_->encoder, &data))
    return common::make_error(std::string("libwebp: ") + WebPAnimEncoderGetError(impl_->encoder));
  std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return bytes;
}

}  // namespace panel
