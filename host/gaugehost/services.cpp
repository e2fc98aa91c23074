// The host's services table as the modules see it, and the one user32
// function they import. Each served slot is a stub in guest memory whose
// handler records the call in the trace and does the host's part.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "gaugehost/module_impl.h"
#include "gaugehost/wsprintf.h"
#include "layout.h"

namespace gaugehost {

using host::hex;

namespace {

struct ServiceInfo {
  layout::ServiceSlot slot;
  const char* name;
  uint16_t arg_count;
};

constexpr ServiceInfo kServices[] = {
    {layout::kQueryElements, "QueryElements", 1},
    {layout::kInstallElements, "InstallElements", 2},
    {layout::kInitializeElements, "InitializeElements", 1},
    {layout::kUpdateElements, "UpdateElements", 1},
    {layout::kGenerateElements, "GenerateElements", 2},
    {layout::kDrawElements, "DrawElements", 1},
    {layout::kKillElements, "KillElements", 1},
    {layout::kInstallMouseRects, "InstallMouseRects", 3},
    {layout::kRegisterMouseRects, "RegisterMouseRects", 2},
    {layout::kUnregisterMouseRects, "UnregisterMouseRects", 2},
    {layout::kLookupVariable, "LookupVariable", 1},
};

constexpr bool args_fit_the_trace() {
  for (const ServiceInfo& s : kServices)
    if (s.arg_count > Module::Impl::kMaxServiceArgs) return false;
  return true;
}
static_assert(args_fit_the_trace());

// The result every service hands back where the module does not use it.
constexpr uint32_t kDone = 1;

// The first of size bytes from address (counting on past the top of the
// address space from 0) that lies outside writable memory, if any. Region by
// region: the regions are sorted by base.
std::optional<uint32_t> first_unwritable(const guest::Machine& machine, uint32_t address,
                                         uint32_t size) {
  const std::vector<guest::Region>& regions = machine.regions();
  uint32_t i = 0;
  while (i < size) {
    const uint32_t at = address + i;
    auto it = std::upper_bound(regions.begin(), regions.end(), at,
                               [](uint32_t a, const guest::Region& r) { return a < r.base; });
    if (it == regions.begin()) return at;
    --it;
    if (uint64_t{at} - it->base >= it->size || !(it->perms & guest::kWrite)) return at;
    i += static_cast<uint32_t>(std::min<uint64_t>(size - i, uint64_t{it->base} + it->size - at));
  }
  return std::nullopt;
}

}  // namespace

host::Status Module::Impl::install_services() {
  HOST_TRY(machine->map(kServicesTable, kPage, guest::kRead, "host services table"));
  std::vector<uint32_t> table(layout::kServiceSlotCount, 0);

  for (uint32_t slot = 0; slot < layout::kServiceSlotCount; ++slot) {
    const ServiceInfo* info = nullptr;
    for (const ServiceInfo& s : kServices)
      if (s.slot == slot) info = &s;
    if (!info) {
      // Not a service this host (or any gauge) uses: calling it is an error.
      std::string what = "service slot " + std::to_string(slot) + " (table offset " +
                         hex(4 * slot) + ") is not served by this host";
      HOST_TRY_ASSIGN(stub, machine->add_host_function(
                                "slot " + std::to_string(slot), 0,
                                [what](guest::HostCall&) -> host::Result<uint32_t> {
                                  return host::make_error(what);
                                }));
      table[slot] = stub;
      continue;
    }
    const ServiceInfo service = *info;
    auto handler = [this, service](guest::HostCall& call) -> host::Result<uint32_t> {
      TracedService record{service.slot, service.name, {}, service.arg_count, 0};
      for (uint32_t i = 0; i < service.arg_count; ++i) {
        HOST_TRY_ASSIGN(arg, call.arg(i));
        record.args[i] = arg;
      }
      const auto& a = record.args;
      host::Result<uint32_t> result = kDone;
      switch (service.slot) {
        case layout::kQueryElements: {
          // The host's answer to a query: how many elements the tree holds.
          auto tree = read_tree(*machine, a[0]);
          result = tree ? host::Result<uint32_t>(static_cast<uint32_t>(tree->size()))
                        : host::Result<uint32_t>(tree.error());
          break;
        }
        case layout::kInstallElements:
          result = install_elements(a[0]);
          break;
        case layout::kUpdateElements:
          // The callbacks run once the update routine has returned.
          if (!installed) {
            result = host::make_error("UpdateElements before InstallElements");
            break;
          }
          update_pending = true;
          break;
        case layout::kKillElements:
          installed = false;
          break;
        case layout::kInstallMouseRects: {
          auto list = read_mouse_list(*machine, a[0]);
          if (!list) {
            result = list.error();
            break;
          }
          mouse_list = std::move(list).value();
          break;
        }
        case layout::kRegisterMouseRects:
          mouse_registered = true;
          break;
        case layout::kUnregisterMouseRects:
          mouse_registered = false;
          break;
        case layout::kLookupVariable: {
          auto id = machine->read_u32(a[0] + layout::ModuleVariable::id);
          if (!id) {
            result = id.error().within("LookupVariable");
            break;
          }
          auto stored = machine->write_f64(a[0] + layout::ModuleVariable::value, variable(*id));
          if (!stored) result = stored.error().within("LookupVariable");
          break;
        }
        default:  // initialize, generate, draw: nothing for this host to do
          break;
      }
      if (!result) return result.error().within(service.name);
      record.result = result.value();
      traced.push_back(record);
      return result;
    };
    HOST_TRY_ASSIGN(stub, machine->add_host_function(service.name,
                                                     static_cast<uint16_t>(4 * service.arg_count),
                                                     handler));
    table[slot] = stub;
  }

  std::vector<uint8_t> bytes(table.size() * 4);
  std::memcpy(bytes.data(), table.data(), bytes.size());
  return machine->write(kServicesTable, bytes);
}

host::Result<uint32_t> Module::Impl::wsprintf_stub() {
  // cdecl: the caller removes the arguments.
  return machine->add_host_function(
      "wsprintfA", 0, [this](guest::HostCall& call) -> host::Result<uint32_t> {
        HOST_TRY_ASSIGN(buffer, call.arg(0));
        HOST_TRY_ASSIGN(format_address, call.arg(1));
        auto format = machine->read_cstring(format_address, kWsprintfMaxOutput);
        if (!format) return format.error().within("wsprintfA format");
        uint32_t next = 2;
        WsprintfArgs args{
            [&]() { return call.arg(next++); },
            [&](uint32_t address, size_t max) -> host::Result<std::string> {
              // One read of max bytes when they are all readable; else byte
              // by byte, which stops at the NUL or the first unreadable byte.
              if (max <= kWsprintfMaxOutput && uint64_t{address} + max <= (uint64_t{1} << 32)) {
                std::array<char, kWsprintfMaxOutput> bytes;
                if (machine->read(address, {reinterpret_cast<uint8_t*>(bytes.data()), max}))
                  return std::string(bytes.data(),
                                     std::find(bytes.data(), bytes.data() + max, '\0'));
              }
              std::string s;
              for (size_t i = 0; i < max; ++i) {
                uint8_t c = 0;
                HOST_TRY(machine->read(address + static_cast<uint32_t>(i), {&c, 1}));
                if (c == 0) break;
                s += static_cast<char>(c);
              }
              return s;
            }};
        HOST_TRY_ASSIGN(text, format_wsprintf(format.value(), args));
        // The text and its NUL (a std::string keeps one after its characters).
        const std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(text.c_str()),
                                           text.size() + 1);
        // Like the real function, it writes wherever it is pointed; memory the
        // guest could not write itself stops it here.
        if (auto at = first_unwritable(*machine, buffer, static_cast<uint32_t>(out.size())))
          return host::make_error("wsprintfA would write " + std::to_string(out.size()) +
                                  " bytes at " + hex(buffer) + ", past writable memory at " +
                                  hex(*at) + " (" + machine->region_of(*at) + ")");
        auto written = machine->write(buffer, out);
        if (!written) return written.error().within("wsprintfA output");
        return static_cast<uint32_t>(text.size());
      });
}

}  // namespace gaugehost
