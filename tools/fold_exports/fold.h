// Moves a module's export table from a section of its own into the unused
// end of .text, after the link.
//
// The linker writes the export data directory only for an output section
// named .edata, so framework/module.ld links .edata as the last section; a
// gauge module's export table is under a hundred bytes and .text's last file
// page usually has room for it. fold_exports then copies the table into that
// room, rebases the RVAs inside it, points the export directory at the new
// place and drops the .edata section: one file page less, and a PE that is as
// plain as before (sections contiguous, directories exact, checksum redone).
//
// Anything that is not such a link output is refused with an error rather
// than guessed at: the input is read like any untrusted file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace fold {

struct Folded {
  std::vector<uint8_t> bytes;  // the new file (a copy of the input when !moved)
  bool moved = false;          // false: the table does not fit in .text; file unchanged
  uint32_t export_rva = 0;     // where the export directory is now
  uint32_t export_size = 0;    // its size, as the directory gives it
  std::string note;            // one line saying what was done, or why not
};

// Folds the export table of a 32-bit PE image whose last section is .edata.
common::Result<Folded> fold_exports(std::span<const uint8_t> file);

// The PE image checksum of file, leaving out the four bytes of the CheckSum
// field at checksum_offset: the 16-bit one's-complement-style sum of the file
// plus its length.
uint32_t pe_checksum(std::span<const uint8_t> file, uint64_t checksum_offset);

}  // namespace fold
