// How the Wine driver and the stand-in host write what they found, so that
// the two can be compared as text. Built by both compilers: the 32-bit
// driver (MinGW) and the 64-bit comparison.
//
// A findings file holds one line per finding:
//
//   <module file> TAB <load> TAB <key> TAB <answer>
//
// <load> is "preferred" (the module at its preferred base), "relocated" (at
// another base, the preferred one taken) or "file" (read from the file
// without running it). The key names what was looked at; the answer is what
// was seen, in the forms below. Key "problem" is something the driver found
// wrong by itself (a calling convention broken, a relocation wrong). Lines
// starting with '#' are notes. The last line is "end".
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "layout.h"

namespace findings {

inline constexpr uint32_t kInstallArg = 0x1D57A11;    // host_arg given to InstallRoutine
inline constexpr uint32_t kGenerateArg = 0x6E4E7;     // host_arg given to GenerateRoutine
inline constexpr uint16_t kHostControlWord = 0x027F;  // x87: 53-bit, nearest, all masked
// Control words every callback runs under again, its whole state (texts
// and result bits) compared each time: 24-bit precision to nearest and
// toward zero, 64-bit to nearest and toward zero. The word with exceptions
// unmasked stays with the stand-in host, which models the flags the
// Pentium raises; user-mode QEMU does not deliver x87 exceptions as the
// processor does.
inline constexpr uint16_t kOtherControlWords[] = {0x007F, 0x0C7F, 0x037F, 0x0F7F};

inline uint64_t fnv1a(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

inline std::string hex32(uint32_t v) {
  char s[16];
  snprintf(s, sizeof s, "0x%x", v);
  return s;
}

inline std::string hex64(uint64_t v) {
  char s[24];
  snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
  return s;
}

inline uint64_t bits_of(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

inline double from_bits(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

// A number as bits, except NaNs: every quiet NaN is "qnan" (sign and payload
// are the emulators' own), a signalling one "snan".
inline std::string number(double v) {
  const uint64_t b = bits_of(v);
  const bool nan =
      (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull) != 0;
  if (nan) return (b & 0x0008000000000000ull) ? "qnan" : "snan";
  return hex64(b);
}

// A text in double quotes, bytes outside printable ASCII (and the quote and
// backslash) as \xNN.
inline std::string quoted(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char e[8];
      snprintf(e, sizeof e, "\\x%02x", c);
      s += e;
    }
  }
  return s + "\"";
}

// A 32-bit word seen in a record or a service argument: "@rva" when it lies
// inside the module's image (so that the two loads and the two hosts
// compare), "image_word+4" for the host's word plus 4, else hex.
inline std::string word(uint32_t v, uint32_t base, uint32_t image_size, uint32_t image_word) {
  if (v - base < image_size) return "@" + hex32(v - base);
  if (image_word != 0 && v == image_word + 4) return "image_word+4";
  return hex32(v);
}

// The size of an element record of a kind, as the driver and the host read it.
inline uint32_t record_size(uint32_t kind) {
  switch (kind) {
    case layout::kStaticImage:
      return layout::StaticImageElement::size;
    case layout::kString:
      return layout::StringElement::size;
    case layout::kSlider:
      return layout::SliderElement::size;
    case layout::kIcon:
      return layout::IconElement::size;
    case layout::kSprite:
      return layout::SpriteElement::size;
    default:
      return layout::ElementHeader::size;
  }
}

// A record's words, each as word() gives it. The words the host owns and
// sets to its own values (a text element's buffer address, the root's
// image_word) are "host" on both sides.
inline std::string record_words(const unsigned char* bytes, uint32_t size, uint32_t kind,
                                uint32_t base, uint32_t image_size, uint32_t image_word) {
  std::string s;
  for (uint32_t at = 0; at + 4 <= size; at += 4) {
    uint32_t v;
    memcpy(&v, bytes + at, 4);
    if (at) s += ' ';
    const bool host =
        (kind == layout::kString && at == layout::StringElement::text_buffer) ||
        (kind == layout::kStaticImage && at == layout::StaticImageElement::image_word);
    s += host ? std::string("host") : word(v, base, image_size, image_word);
  }
  return s;
}

// The state of one element after its callbacks ran, as the answer gives it.
inline std::string text_state(const std::string& text, double result) {
  return "text=" + quoted(text) + " result=" + number(result);
}
inline std::string icon_state(double value) { return "state=" + number(value); }
inline std::string motion_state(double x, double y) { return "x=" + number(x) + " y=" + number(y); }
inline std::string sprite_state(double x, double y, double turn) {
  return motion_state(x, y) + " turn=" + number(turn);
}

}  // namespace findings
