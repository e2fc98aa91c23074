/*
 * Normalises text as it is read and escapes it as it is shown. utf8_sequence() is the decoder
 * under all the UTF-8 output: escaped() and quote() take one sequence at a time from the front of
 * the view, copy or escape it, and drop it. A result of 0 makes them escape a single byte and try
 * again at the next, so each pass shortens the view.
 */
#include "common/text.h"

#include <cstdio>

#include "common/file.h"

namespace common {

namespace {

void escape_byte(std::string& out, unsigned char byte) {
  char esc[8];
  std::snprintf(esc, sizeof esc, "\\x%02x", byte);
  out += esc;
}

// Takes a code point, not a byte, so the C1 range does not catch UTF-8 continuation bytes.
bool control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void escape_control(std::string& out, std::string_view sequence) {
  if (sequence == "\n") out += "\\n";
  else if (sequence == "\r") out += "\\r";
  else if (sequence == "\t") out += "\\t";
  else
    for (unsigned char b : sequence) escape_byte(out, b);
}

}  // namespace

Result<std::string> read_text_file(const std::string& path, uint64_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes) return bytes.error();
  return as_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string as_text(std::string_view bytes) {
  // substr() clamps, so text shorter than three bytes is no special case.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
      continue;
    }
    text += '\n';
    // Skips the LF of a CR LF pair. In "\r\r\n" the first CR stands alone and the second takes the
    // LF, giving two line ends.
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  return text;
}

size_t utf8_sequence(std::string_view text, uint32_t& code_point) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t c = 0, least = 0;
  // C0 and C1 could only start overlong forms, and F5 and above only code points past U+10FFFF, so
  // neither counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07, least = 0x10000;
  else return 0;
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // least catches the overlong forms the lead byte lets through: E0 80 AF decodes to 0x2F, below
  // 0x800. ED A0 80 decodes to 0xD800, a surrogate.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  code_point = c;
  return length;
}

namespace {

// text with each byte that is not part of well-formed UTF-8 escaped as
// \xNN, and with controls each control character too; printable() and
// well_formed() are its two uses.
std::string escaped(std::string_view text, bool controls) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t c = 0;
    const size_t n = utf8_sequence(text, c);
    if (n == 0) {
      escape_byte(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (controls && control(c)) escape_control(out, text.substr(0, n));
    else out.append(text.data(), n);
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, true); }

std::string quote(std::string_view text, char mark, size_t max_chars, Encoding encoding) {
  std::string out(1, mark);
  size_t chars = 0;
  while (!text.empty()) {
    // Tested only while text remains, so exactly max_chars characters get no "...". An escaped
    // byte counts as one character.
    if (chars++ == max_chars) {
      out += "...";
      break;
    }
    uint32_t c = 0;
    // For kBytes n stays 0, so whatever the ASCII branch does not take is escaped as a byte; a
    // newline shows as \x0a, not \n.
    const size_t n = encoding == Encoding::kUtf8 ? utf8_sequence(text, c) : 0;
    if (encoding == Encoding::kBytes && static_cast<unsigned char>(text[0]) >= 0x20 &&
        static_cast<unsigned char>(text[0]) < 0x7F) {
      if (text[0] == mark || text[0] == '\\') out += '\\';
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    if (n == 0) {
      escape_byte(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (c == static_cast<unsigned char>(mark) || c == '\\') out += '\\';
    if (control(c)) escape_control(out, text.substr(0, n));
    else out.append(text.data(), n);
    text.remove_prefix(n);
  }
  return out + mark;
}

std::string well_formed(std::string_view text) { return escaped(text, false); }

}  // namespace common
