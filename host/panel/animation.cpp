#include "animation.h"

#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace panel {

common::Status MemorySink::append(std::span<const uint8_t> more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return common::Ok{};
}

common::Status MemorySink::overwrite(uint64_t offset, std::span<const uint8_t> more) {
  if (offset > bytes.size() || more.size() > bytes.size() - offset)
    return common::make_error("a rewrite past the bytes written");
  std::copy(more.begin(), more.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
  return common::Ok{};
}

namespace {

// The container: "RIFF" size "WEBP", then chunks of a four-letter tag, a
// 32-bit little-endian payload size and the payload, padded to an even
// length. An animation is a VP8X chunk (canvas size, flags), an ANIM chunk
// (background, loop count) and one ANMF chunk a frame: its rectangle, its
// duration, how it meets the canvas, and its bitstream chunks as a still
// WebP file has them.
constexpr uint8_t kFlagAlpha = 0x10, kFlagAnimation = 0x02;
constexpr uint8_t kNoBlend = 0x02;  // ANMF flags: replace the rectangle, not blend it
constexpr int64_t kMaxDuration = 0xFFFFFF;  // ms, a 24-bit field
constexpr int kMaxSide = 16383;             // a lossless bitstream's most per side

void put24(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The smallest rectangle that holds every pixel where a and b differ, its
// corner moved up and left to even coordinates (a frame's offset is stored
// halved); empty when they are the same.
Rect changed(const render::Image& a, const render::Image& b) {
  const size_t stride = static_cast<size_t>(a.width) * 3;
  int x0 = a.width, x1 = -1, y0 = -1, y1 = -1;
  for (int y = 0; y < a.height; ++y) {
    const uint8_t* pa = &a.rgb[y * stride];
    const uint8_t* pb = &b.rgb[y * stride];
    if (std::memcmp(pa, pb, stride) == 0) continue;
    if (y0 < 0) y0 = y;
    y1 = y;
    int l = 0, r = a.width - 1;
    while (std::memcmp(pa + l * 3, pb + l * 3, 3) == 0) ++l;
    while (std::memcmp(pa + r * 3, pb + r * 3, 3) == 0) --r;
    x0 = std::min(x0, l), x1 = std::max(x1, r);
  }
  if (y0 < 0) return {};
  x0 &= ~1, y0 &= ~1;
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

struct WebpAnimation::Impl {
  ByteSink* sink = nullptr;
  int width = 0, height = 0;
  WebPConfig config{};
  uint64_t written = 0;
  int64_t frames = 0;
  render::Image last;  // the frame the canvas shows after the pending one
  // The frame encoded but not yet written: it waits for its duration.
  struct Pending {
    Rect rect;
    bool blend = false;
    std::vector<uint8_t> chunks;  // its bitstream chunks
    int64_t start = 0;
  };
  std::optional<Pending> pending;
  std::optional<int64_t> last_timestamp;

  common::Status write(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > kMaxWebpBytes - written)
      return common::make_error("the animation would be over " + std::to_string(kMaxWebpBytes) +
                              " bytes after " + std::to_string(frames) +
                              " frames, the most one WebP file holds");
    HOST_TRY(sink->append(bytes));
    written += bytes.size();
    return common::Ok{};
  }

  // The rectangle of frame encoded as a still lossless picture: its
  // bitstream chunks. With before, the pixels that equal it are transparent.
  common::Result<std::vector<uint8_t>> encode(const render::Image& frame, const Rect& r,
                                            const render::Image* before) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return common::make_error("libwebp: version mismatch");
    picture.use_argb = 1;
    picture.width = r.width;
    picture.height = r.height;
    if (!WebPPictureAlloc(&picture)) return common::make_error("libwebp: out of memory for a frame");
    for (int y = 0; y < r.height; ++y) {
      uint32_t* out = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
      const size_t row = (static_cast<size_t>(r.y + y) * width + r.x) * 3;
      const uint8_t* p = &frame.rgb[row];
      const uint8_t* q = before ? &before->rgb[row] : nullptr;
      for (int x = 0; x < r.width; ++x, p += 3) {
        const bool same = q && p[0] == q[x * 3] && p[1] == q[x * 3 + 1] && p[2] == q[x * 3 + 2];
        out[x] = same ? 0u : 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      }
    }
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    const bool encoded = WebPEncode(&config, &picture);
    const int code = picture.error_code;
    WebPPictureFree(&picture);
    struct Clear {
      WebPMemoryWriter* m;
      ~Clear() { WebPMemoryWriterClear(m); }
    } clear{&memory};
    if (!encoded) return common::make_error("libwebp: cannot encode a frame (error " + std::to_string(code) + ")");
    // A still file: the RIFF header, then its chunks; keep the bitstream's.
    std::vector<uint8_t> chunks;
    for (size_t at = 12; at + 8 <= memory.size;) {
      const uint32_t size = get32(memory.mem + at + 4);
      const size_t end = at + 8 + size + (size & 1);
      if (end > memory.size) return common::make_error("libwebp: a frame's chunk runs past its file");
      if (std::memcmp(memory.mem + at, "VP8X", 4) != 0)
        chunks.insert(chunks.end(), memory.mem + at, memory.mem + end);
      at = end;
    }
    return chunks;
  }

  common::Status write_frame(const Pending& p, int64_t duration) {
    std::vector<uint8_t> out;
    out.reserve(24 + p.chunks.size());
    put_tag(out, "ANMF");
    put32(out, static_cast<uint32_t>(16 + p.chunks.size()));
    put24(out, static_cast<uint32_t>(p.rect.x / 2));
    put24(out, static_cast<uint32_t>(p.rect.y / 2));
    put24(out, static_cast<uint32_t>(p.rect.width - 1));
    put24(out, static_cast<uint32_t>(p.rect.height - 1));
    put24(out, static_cast<uint32_t>(duration));
    out.push_back(p.blend ? 0 : kNoBlend);
    out.insert(out.end(), p.chunks.begin(), p.chunks.end());
    HOST_TRY(write(out));
    ++frames;
    return common::Ok{};
  }

  // Writes the pending frame, lasting duration ms; a duration longer than
  // the field holds continues in transparent one-pixel frames.
  common::Status flush(int64_t duration) {
    HOST_TRY(write_frame(*pending, std::min(duration, kMaxDuration)));
    for (duration -= kMaxDuration; duration > 0; duration -= kMaxDuration) {
      Pending still;
      still.rect = {0, 0, 1, 1};
      still.blend = true;
      HOST_TRY_ASSIGN(chunks, encode(last, still.rect, &last));
      still.chunks = std::move(chunks);
      HOST_TRY(write_frame(still, std::min(duration, kMaxDuration)));
    }
    pending.reset();
    return common::Ok{};
  }
};

WebpAnimation::WebpAnimation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebpAnimation::~WebpAnimation() = default;

common::Result<std::unique_ptr<WebpAnimation>> WebpAnimation::start(int width, int height,
                                                                  ByteSink& sink) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    return common::make_error("an animation of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels; a WebP frame is 1 to " +
                            std::to_string(kMaxSide) + " pixels a side");
  auto impl = std::make_unique<Impl>();
  impl->sink = &sink;
  impl->width = width, impl->height = height;
  if (!WebPConfigInit(&impl->config)) return common::make_error("libwebp: version mismatch");
  impl->config.lossless = 1;
  // A low lossless effort: on the demo panel it gives files 40% smaller
  // than the lowest for 25% more time, and higher efforts gain little more
  // (BENCHMARKS.md).
  impl->config.method = 1;
  impl->config.quality = 20;
  // The colour under a transparent pixel is free (it is never shown), which
  // the encoder uses to pack the unchanged parts of a rectangle better.
  impl->config.exact = 0;
  std::vector<uint8_t> header;
  put_tag(header, "RIFF");
  put32(header, 0);  // the file's size less 8, written by finish()
  put_tag(header, "WEBP");
  put_tag(header, "VP8X");
  put32(header, 10);
  header.insert(header.end(), {uint8_t(kFlagAlpha | kFlagAnimation), 0, 0, 0});
  put24(header, static_cast<uint32_t>(width - 1));
  put24(header, static_cast<uint32_t>(height - 1));
  put_tag(header, "ANIM");
  put32(header, 6);
  header.insert(header.end(), {0, 0, 0, 0xFF, 0, 0});  // opaque black (B, G, R, A); loop for ever
  HOST_TRY(impl->write(header));
  return std::unique_ptr<WebpAnimation>(new WebpAnimation(std::move(impl)));
}

common::Status WebpAnimation::add(const render::Image& frame, int64_t timestamp_ms) {
  Impl& m = *impl_;
  if (frame.width != m.width || frame.height != m.height)
    return common::make_error("a frame of another size than the animation's");
  if (m.last_timestamp && timestamp_ms <= *m.last_timestamp)
    return common::make_error("frame timestamps must rise (" + std::to_string(timestamp_ms) +
                            " ms after " + std::to_string(*m.last_timestamp) + " ms)");
  m.last_timestamp = timestamp_ms;
  Impl::Pending next;
  next.start = timestamp_ms;
  if (!m.pending) {
    next.rect = {0, 0, m.width, m.height};
    HOST_TRY_ASSIGN(chunks, m.encode(frame, next.rect, nullptr));
    next.chunks = std::move(chunks);
  } else {
    next.rect = changed(frame, m.last);
    if (next.rect.width == 0) return common::Ok{};  // the pending frame lasts longer
    next.blend = true;
    HOST_TRY_ASSIGN(chunks, m.encode(frame, next.rect, &m.last));
    next.chunks = std::move(chunks);
    HOST_TRY(m.flush(timestamp_ms - m.pending->start));
  }
  m.pending = std::move(next);
  m.last = frame;
  return common::Ok{};
}

common::Status WebpAnimation::finish(int64_t end_ms) {
  Impl& m = *impl_;
  if (!m.pending) return common::make_error("an animation without frames");
  HOST_TRY(m.flush(std::max<int64_t>(end_ms - m.pending->start, 1)));
  std::vector<uint8_t> size;
  put32(size, static_cast<uint32_t>(m.written - 8));
  return m.sink->overwrite(4, size);
}

uint64_t WebpAnimation::bytes_written() const { return impl_->written; }
int64_t WebpAnimation::frames_written() const { return impl_->frames; }

}  // namespace panel
