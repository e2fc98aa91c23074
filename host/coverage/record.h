// Which bytes of each module's image the guest executed, for the coverage
// report (tools/coverage): the record, its text form, and a folder of record
// files read back as one.
//
// A Module loaded with an Observer in LoadOptions::coverage hands its record
// to it when it is destroyed; without one nothing is kept. Where records go
// (coverage/recording.h writes them to a folder) is the observer's business.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "guest/machine.h"

namespace coverage {

// The executed bytes of one module file, as runs of RVAs in address order.
// The hash tells builds of the same name apart.
struct ModuleRecord {
  std::string name;  // the file name, "zunep.gau"
  uint64_t hash = 0;
  std::vector<guest::ByteRun> runs;
};

// FNV-1a, 64 bits: enough to tell one build of a module from another.
uint64_t hash_bytes(std::span<const uint8_t> bytes);

// Told what each module executed, when the module is destroyed. Modules
// may be destroyed on several threads at once.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void executed(ModuleRecord record) = 0;
};

// Merges record into records: the runs of a module already there are
// joined with the new ones.
void merge(std::vector<ModuleRecord>& records, ModuleRecord record);

// The text form of a record file, and back.
std::string format(const std::vector<ModuleRecord>& records);
common::Result<std::vector<ModuleRecord>> parse(std::string_view text);

// Every record file in dir, merged.
common::Result<std::vector<ModuleRecord>> read_folder(const std::string& dir);

}  // namespace coverage
