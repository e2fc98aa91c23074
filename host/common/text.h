// Text files as people make them, and text as messages quote it.
//
// Every reader of a text file (flights, panels, gauge data files) reads it
// through read_text_file, so each takes the same files: with or without a
// UTF-8 byte-order mark, with lines ended by LF, CR LF or CR alone. Every
// message that quotes what it refuses quotes it through quote(), and every
// line the command prints passes printable(), so no byte that is not
// printable UTF-8 reaches a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// The whole of the regular file at path, at most max_bytes long, as text:
// read as read_regular_file reads it, then normalised by as_text. The Error
// does not name the path (the caller does, as for read_regular_file).
Result<std::string> read_text_file(const std::string& path, uint64_t max_bytes);

// bytes without a UTF-8 byte-order mark at their start, each CR LF and each
// lone CR made one LF. Nothing else changes, so a line and a column counted
// in the result are the line and column an editor shows.
std::string as_text(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of text (1 to
// 4), or 0 when text does not start with one (a stray continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
// code_point gets the character when the length is not 0.
size_t utf8_sequence(std::string_view text, uint32_t& code_point);

// text with every printable character kept as it is and everything else
// escaped: a control character (C0, DEL, C1) as \n, \r, \t or \xNN, each
// byte that is not part of well-formed UTF-8 as \xNN. A backslash already
// in the text stays as it is.
std::string printable(std::string_view text);

// How quote() reads the bytes it is given: as UTF-8 (files, file names,
// command lines), or as bytes of no known code page (a module's own
// strings), of which only printable ASCII is shown as it is and every other
// byte as \xNN.
enum class Encoding { kUtf8, kBytes };

// text between two marks, for a message: printable, with the mark and the
// backslash escaped by a backslash, cut after max_chars characters (then
// "..." before the closing mark).
std::string quote(std::string_view text, char mark = '\'', size_t max_chars = SIZE_MAX,
                   Encoding encoding = Encoding::kUtf8);

// text as well-formed UTF-8, for JSON: each byte that is not part of
// well-formed UTF-8 written as \xNN, everything else (control characters
// included, which JSON escapes itself) as it is.
std::string well_formed(std::string_view text);

}  // namespace common
