// The stand-in host's own regions in guest memory: fixed addresses well
// above any module image this host loads. The loader, the services and the
// element kinds that map host memory (text buffers) share them.
#pragma once

#include <cstdint>

namespace gaugehost {

inline constexpr uint32_t kRootImageBlock = 0x70000000;   // what image_word points at
inline constexpr uint32_t kServicesTable = 0x70010000;    // the HostServices table
inline constexpr uint32_t kTextBuffers = 0x70100000;      // one buffer page + guard page each
inline constexpr uint32_t kTextBufferStride = 0x2000;
inline constexpr uint32_t kPage = 0x1000;
inline constexpr uint32_t kMaxTextBuffers = 64;

}  // namespace gaugehost
