/*
 * Expands a wsprintf format in one pass from left to right. format_wsprintf copies plain
 * characters, parses each conversion's flags, width, precision and size letters, and takes its
 * value through the callbacks in args. The converted text goes through pad, which brings it to the
 * field width. An error from a callback, or an unsupported type, ends the formatting and drops the
 * text built so far.
 */
#include "wsprintf.h"

#include <charconv>

namespace gaugehost {

namespace {

// Widens body to width and never cuts it. Zeros go after a minus sign or a 0x prefix: "-42" to
// five gives "-0042", "0xff" to eight gives "0x0000ff".
std::string pad(std::string body, size_t width, bool left, char fill, bool sign_aware) {
  if (body.size() >= width) return body;
  size_t gap = width - body.size();
  // Left alignment wins over zero fill, since zeros on the right would change the number.
  if (left) return body + std::string(gap, ' ');
  if (fill == '0' && sign_aware && !body.empty() && (body[0] == '-')) {
    return "-" + std::string(gap, '0') + body.substr(1);
  }
  if (fill == '0' && sign_aware && body.size() >= 2 && body[0] == '0' &&
      (body[1] == 'x' || body[1] == 'X')) {
    return body.substr(0, 2) + std::string(gap, '0') + body.substr(2);
  }
  return std::string(gap, fill) + body;
}

}  // namespace

common::Result<std::string> format_wsprintf(const std::string& format, const WsprintfArgs& args) {
  std::string out;
  size_t i = 0;
  // The limit is tested between pieces, so one padded field can overshoot it; the resize at the
  // end trims that.
  while (i < format.size() && out.size() < kWsprintfMaxOutput) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= format.size()) break;  // a lone '%' at the end prints nothing
    bool left = false, zero = false, alt = false;
    // Flags come in any order. A 0 here is a flag, so "%05d" gives zero fill and width 5.
    for (; i < format.size(); ++i) {
      if (format[i] == '-') left = true;
      else if (format[i] == '0') zero = true;
      else if (format[i] == '#') alt = true;
      else break;
    }
    size_t width = 0;
    // No digit is taken once the width has reached 1000, which keeps it below 10000.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 1000)
      width = width * 10 + static_cast<size_t>(format[i++] - '0');
    bool has_precision = false;
    size_t precision = 0;
    if (i < format.size() && format[i] == '.') {
      // Kept apart from the value, because "%.s" means a precision of 0, not none.
      has_precision = true;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9' && precision < 1000)
        precision = precision * 10 + static_cast<size_t>(format[i++] - '0');
    }
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) ++i;
    if (i >= format.size()) break;
    char type = format[i++];
    std::string body;
    // The longest number is "-2147483648", 11 characters. to_chars writes no NUL, so done.ptr
    // marks the end.
    char text[40];
    switch (type) {
      case '%':
        out += '%';
        // Goes on with the outer loop; no argument word is taken.
        continue;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        auto word = args.next_word();
        if (!word) return word.error();
        uint32_t v = word.value();
        std::to_chars_result done;
        // The same word reads as signed or unsigned: 0xFFFFFFD6 is -42 for %d and 4294967254 for
        // %u.
        if (type == 'd' || type == 'i')
          done = std::to_chars(text, text + sizeof text, static_cast<int32_t>(v));
        else
          done = std::to_chars(text, text + sizeof text, v, type == 'u' ? 10 : 16);
        if (type == 'X')
          for (char* p = text; p < done.ptr; ++p)
            if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
        body.assign(text, done.ptr);
        if (has_precision) {
          // Precision counts digits without the sign: "%.3d" of -5 gives "-005".
          bool negative = body[0] == '-';
          std::string digits = negative ? body.substr(1) : body;
          if (digits.size() < precision) digits = std::string(precision - digits.size(), '0') + digits;
          body = (negative ? "-" : "") + digits;
        }
        // Added after the precision, so the prefix does not count as digits; zero gets none.
        if (alt && (type == 'x' || type == 'X') && v != 0) body = (type == 'x' ? "0x" : "0X") + body;
        // A precision switches zero fill off, so "%08.3d" of 5 is padded with spaces to "
        // 005".
        out += pad(body, width, left, zero && !has_precision ? '0' : ' ', true);
        break;
      }
      case 'c': {
        auto word = args.next_word();
        if (!word) return word.error();
        body = std::string(1, static_cast<char>(word.value() & 0xFF));
        out += pad(body, width, left, ' ', false);
        break;
      }
      case 's': {
        auto word = args.next_word();
        if (!word) return word.error();
        size_t max = has_precision ? precision : kWsprintfMaxOutput;
        auto s = args.read_string(word.value(), max);
        if (!s) return s.error();
        // Cut again here, so the precision holds even if the callback returns more than max.
        body = s.value().substr(0, max);
        out += pad(body, width, left, ' ', false);
        break;
      }
      default:
        return common::make_error(std::string("wsprintfA: conversion %") + type +
                                " is not supported by this host");
    }
  }
  if (out.size() > kWsprintfMaxOutput) out.resize(kWsprintfMaxOutput);
  return out;
}

}  // namespace gaugehost
