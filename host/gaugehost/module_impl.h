// Internal state of a loaded module, shared by the loader (module.cpp) and
// the services (services.cpp).
#pragma once

#include <array>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gaugehost/address_map.h"
#include "gaugehost/module.h"

namespace gaugehost {

struct Module::Impl {
  std::string name;
  std::vector<uint8_t> file;
  pe::PeImage image;
  LoadOptions options;
  uint32_t base = 0;
  uint32_t linkage = 0;
  uint32_t import_table = 0;
  GaugeHeaderRecord header;
  std::map<int32_t, pe::Bitmap> pictures;
  std::optional<pe::VersionInfo> version;
  std::unique_ptr<guest::Machine> machine;
  bool attached = false;

  std::map<uint32_t, double> variables;
  std::vector<uint32_t> looked_up;  // variables asked for through LookupVariable, first ask first
  // The services table's stubs by guest address: the slot and the name each
  // is traced under ("unserved" for a slot this host does not serve).
  struct ServiceStub {
    uint32_t slot = 0;
    std::string name;
  };
  std::map<uint32_t, ServiceStub> service_stubs;
  // The service calls since the last clear, taken from the machine's call
  // log after each guest call (failed ones too), kept compact (no strings,
  // no allocation per call) and turned into ServiceCall records only when
  // trace() asks for them.
  static constexpr uint32_t kMaxServiceArgs = 3;
  struct TracedService {
    uint32_t slot = 0;
    const char* name = "";  // service_stubs' name, which lives as long as the module
    std::array<uint32_t, kMaxServiceArgs> args{};
    uint32_t arg_count = 0;
    uint32_t result = 0;
    bool failed = false;
  };
  // Appends the services table's calls of the last guest call to traced.
  void trace_services();
  std::vector<TracedService> traced;
  mutable std::vector<ServiceCall> trace;  // built from traced on demand
  mutable size_t trace_built = 0;          // entries of traced already in trace
  const std::vector<ServiceCall>& service_trace() const;

  // Host duties
  bool installed = false;
  bool update_pending = false;
  bool callback_running = false;  // an element callback is in progress
  bool root_image_mapped = false;
  uint32_t image_word = 0;
  std::vector<ElementState> elements;
  // The bytes each element's record held when it was last read, by index
  // into elements (empty until read, or when the record must be read anew).
  std::vector<std::vector<uint8_t>> record_bytes;
  std::vector<uint8_t> snapshot;  // scratch for the bytes of the record being read
  std::vector<uint8_t> prefill;   // scratch for a text buffer's prefill and its NUL
  std::map<uint32_t, TextBuffer> text_buffers;   // by element address
  std::vector<MouseRectRecord> mouse_list;
  bool mouse_registered = false;

  double variable(uint32_t id) const {
    auto it = variables.find(id);
    return it == variables.end() ? 0.0 : it->second;
  }
  common::Result<guest::CallResult> call(uint32_t address, std::vector<uint32_t> args,
                                       guest::Returns returns, const std::string& activity);
  // The services table and the user32 import the modules may use.
  common::Status install_services();
  common::Result<uint32_t> wsprintf_stub();
  // Host duties the services perform.
  common::Result<uint32_t> install_elements(uint32_t root);
  common::Status update_elements();
  common::Status update_element(size_t index, std::optional<double> argument);
};

}  // namespace gaugehost
