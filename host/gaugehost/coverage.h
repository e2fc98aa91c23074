// Which bytes of each module's image the guest executed, collected over a
// process and kept in a folder for the coverage report (tools/coverage).
//
// A Module hands its record over when it is destroyed. When the environment
// variable GAUGEHOST_COVERAGE_DIR names a folder, the process writes all it
// collected there at exit, in a file of its own (process id and a random
// part in the name), so that test processes running side by side never
// write the same file; reading a folder merges them. When the variable is
// unset nothing is kept and nothing is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "guest/machine.h"

namespace gaugehost::coverage {

inline constexpr const char* kDirectoryVariable = "GAUGEHOST_COVERAGE_DIR";

// The executed bytes of one module file, as runs of RVAs in address order.
// The hash tells builds of the same name apart.
struct ModuleRecord {
  std::string name;  // the file name, "zunep.gau"
  uint64_t hash = 0;
  std::vector<guest::ByteRun> runs;
};

// FNV-1a, 64 bits: enough to tell one build of a module from another.
uint64_t hash_bytes(std::span<const uint8_t> bytes);

// Whether GAUGEHOST_COVERAGE_DIR is set (read once per process).
bool enabled();

// Adds a module's runs to the process's record (merged with earlier ones of
// the same name and hash). Does nothing unless enabled().
void add(ModuleRecord record);

// Merges record into records: the runs of a module already there are
// joined with the new ones.
void merge(std::vector<ModuleRecord>& records, ModuleRecord record);

// The text form of a record file, and back.
std::string format(const std::vector<ModuleRecord>& records);
host::Result<std::vector<ModuleRecord>> parse(std::string_view text);

// Every record file in dir, merged.
host::Result<std::vector<ModuleRecord>> read_folder(const std::string& dir);

}  // namespace gaugehost::coverage
