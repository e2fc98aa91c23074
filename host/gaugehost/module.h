// A gauge module loaded into the stand-in host: the real .gau file mapped
// into a guest machine, its imports bound, its ImportTable filled with the
// host's services table, and the host's duties done on the module's records
// (tree walk, pictures, variables, text buffers, mouse list).
//
// Every routine and callback runs as guest code. A failure anywhere (a
// malformed file, a guest fault, a broken record) comes back as an Error
// naming the file; the host goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "gaugehost/mouse.h"
#include "gaugehost/elements/element.h"
#include "gaugehost/records.h"
#include "gaugehost/symbols.h"
#include "guest/machine.h"
#include "pe/bitmap.h"
#include "pe/pe_image.h"
#include "pe/version.h"

namespace coverage {
class Observer;
}

namespace gaugehost {

// One call the module made into the host's services table.
struct ServiceCall {
  uint32_t slot = 0;
  std::string name;
  std::vector<uint32_t> args;
  uint32_t result = 0;
  bool failed = false;  // the host refused the call (the guest call stopped there)
};

enum class Routine { kQuery, kInstall, kInitialize, kUpdate, kGenerate, kDraw, kKill };

// What the host holds for one element after the last update: its record as
// read at the last install or update, with its kind's state after the last
// refresh.
struct ElementState {
  Element element;
  uint64_t instructions = 0;     // guest instructions of this element's callbacks, last update

  const ElementHeaderRecord& header() const { return header_of(element); }
  uint32_t kind() const { return header().kind; }
  template <class T>
  bool is() const { return std::holds_alternative<T>(element); }
  // The element as its kind; throws std::bad_variant_access for another kind.
  template <class T>
  const T& as() const { return std::get<T>(element); }
};

// A host variable the gauge reads, and where: "element 1 text source 0",
// "element 2 slider y group", "variable lookup".
struct VariableUse {
  uint32_t id = 0;
  std::string where;
};

struct LoadOptions {
  uint32_t load_base = 0;        // 0: the file's preferred base
  uint64_t budget = guest::kDefaultBudget;  // guest instructions per call
  bool attach = true;            // call the entry point for process attach on load
  // The x87 control word the host leaves for every call, from the entry
  // point on. Change it later with machine().set_fpu_control().
  uint16_t fpu_control = guest::kDefaultFpuControl;
  // Told which bytes of the image ran, when the module is destroyed; none:
  // nothing is recorded.
  std::shared_ptr<::coverage::Observer> coverage;
  // Added to, when the module is destroyed, the guest instructions it ran in
  // all: a caller that loads many modules (the check) counts its work so.
  std::shared_ptr<std::atomic<uint64_t>> instruction_count;
  // Where a fault's function and source line are looked up in the debug
  // copy; none: a fault names its address and instruction only.
  std::shared_ptr<SourcePlaces> source_places;
  // The module's debug copy (the same link, unstripped), which names the
  // function and source line of a fault. Unset: Module::load looks for one
  // in a "debug" folder beside the file; empty: none.
  std::optional<std::string> debug_copy;
};

// Default options with observer told what the module ran.
inline LoadOptions recording_to(std::shared_ptr<::coverage::Observer> observer) {
  LoadOptions options;
  options.coverage = std::move(observer);
  return options;
}

// The largest file Module::load reads (64 MiB): a gauge module is a few
// hundred kilobytes at most.
inline constexpr uint64_t kMaxModuleFile = uint64_t{64} << 20;

class Module {
 public:
  static common::Result<std::unique_ptr<Module>> load(const std::string& path,
                                                    const LoadOptions& options = {});
  static common::Result<std::unique_ptr<Module>> load_bytes(std::vector<uint8_t> file,
                                                          const std::string& name,
                                                          const LoadOptions& options = {});
  ~Module();  // detaches (process detach) if still attached

  // The file as read.
  const std::string& name() const;
  const pe::PeImage& image() const;
  uint32_t load_base() const;
  uint32_t linkage_address() const;
  uint32_t import_table_address() const;
  uint32_t services_table_address() const;
  const GaugeHeaderRecord& header() const;
  const std::map<int32_t, pe::Bitmap>& pictures() const;
  const std::optional<pe::VersionInfo>& version() const;
  guest::Machine& machine();
  const guest::Machine& machine() const;

  // The library entry point (DllMain) for a reason: 0 process detach,
  // 1 process attach, 2 thread attach, 3 thread detach.
  common::Result<uint32_t> entry_point(uint32_t reason);
  // Calls the entry point for process detach once; later calls do nothing.
  common::Status unload();
  common::Status module_init();
  common::Status module_deinit();

  // The host's variable table: what it stores into the records.
  void set_variable(uint32_t id, double value);
  double variable(uint32_t id) const;

  // Calls one gauge routine as the host would. After UpdateRoutine the host
  // runs the element callbacks (see update()).
  common::Result<uint32_t> call_routine(Routine routine, uint32_t host_arg = 0);
  // Install (once), then update, generate and draw: one refresh.
  common::Status refresh();

  const std::vector<ServiceCall>& trace() const;
  void clear_trace();

  bool installed() const;
  uint32_t image_word() const;   // what the host stored in the root
  const std::vector<ElementState>& elements() const;
  // Every host variable the gauge reads, in element order: the variables
  // its element records name (as installed or last read) and those its code
  // asked for through the variable lookup since it was loaded.
  std::vector<VariableUse> variable_uses() const;
  const std::vector<MouseRectRecord>& mouse_list() const;
  bool mouse_registered() const;
  MouseHit mouse_at(int32_t x, int32_t y) const;

  // Writes text (cut to max_chars) into the buffer of string element index
  // (an index into elements()); the gauge must be installed.
  common::Status prefill_text(size_t index, const std::string& text);
  // Runs the callback of element index as the update would, with the host's
  // current variables, and returns the element's new state. A text
  // callback's argument can be given instead of source 0's value.
  common::Result<ElementState> run_element(size_t index,
                                         std::optional<double> argument = std::nullopt);
  // The same, leaving the new state in elements()[index] as the update does.
  common::Status update_element(size_t index, std::optional<double> argument = std::nullopt);

  struct Impl;

 private:
  explicit Module(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

const char* routine_name(Routine routine);

}  // namespace gaugehost
