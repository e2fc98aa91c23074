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
#include "framework/layout.h"

namespace gaugehost {

using common::hex;

namespace {

// The result every service hands back where the module does not use it.
constexpr uint32_t kDone = 1;

using Args = std::array<uint32_t, Module::Impl::kMaxServiceArgs>;
using Handler = common::Result<uint32_t> (*)(Module::Impl& m, const Args& a);

// --- the handlers, one per service ------------------------------------------

// QueryElements(root): the query routine asks, before anything is
// installed, how many elements the gauge's tree holds; the host reads the
// tree from the root and answers with its size.
common::Result<uint32_t> query_elements(Module::Impl& m, const Args& a) {
  HOST_TRY_ASSIGN(tree, read_tree(*m.machine, a[0]));
  return static_cast<uint32_t>(tree.size());
}

// InstallElements(root, host_arg): the install routine hands over the
// element tree; the host reads every record, lays out the element states
// and stores its image word in the root. Counterpart: KillElements.
common::Result<uint32_t> install_elements(Module::Impl& m, const Args& a) {
  return m.install_elements(a[0]);
}

// InitializeElements(root), GenerateElements(root, host_arg),
// DrawElements(root): the initialise, generate and draw routines pass the
// root along; this host prepares and draws nothing at those points (the
// renderer works from the refreshed element states).
common::Result<uint32_t> nothing_to_do(Module::Impl&, const Args&) { return kDone; }

// UpdateElements(root): the update routine asks for a refresh. The host
// marks it pending and runs the element callbacks once the routine has
// returned, never inside it.
common::Result<uint32_t> update_elements(Module::Impl& m, const Args&) {
  if (!m.installed) return common::make_error("UpdateElements before InstallElements");
  m.update_pending = true;
  return kDone;
}

// KillElements(root): the kill routine releases the elements; a later
// update is an error until they are installed again. Counterpart:
// InstallElements.
common::Result<uint32_t> kill_elements(Module::Impl& m, const Args&) {
  m.installed = false;
  return kDone;
}

// InstallMouseRects(list, header, image_word + 4): the install routine of a
// gauge with click zones hands over its mouse list; the host reads the list
// whole and keeps it for clicks.
common::Result<uint32_t> install_mouse_rects(Module::Impl& m, const Args& a) {
  HOST_TRY_ASSIGN(list, read_mouse_list(*m.machine, a[0]));
  m.mouse_list = std::move(list);
  return kDone;
}

// RegisterMouseRects(list, header): right after InstallMouseRects, the
// install routine makes the zones live. Counterpart: UnregisterMouseRects.
common::Result<uint32_t> register_mouse_rects(Module::Impl& m, const Args&) {
  m.mouse_registered = true;
  return kDone;
}

// UnregisterMouseRects(list, header): the kill routine withdraws the zones
// before it releases the elements.
common::Result<uint32_t> unregister_mouse_rects(Module::Impl& m, const Args&) {
  m.mouse_registered = false;
  return kDone;
}

// LookupVariable(variable): a gauge's own code asks for a variable's current
// value outside any element; the host reads the record's id and writes the
// value into it as a double.
common::Result<uint32_t> lookup_variable(Module::Impl& m, const Args& a) {
  HOST_TRY_ASSIGN(id, m.machine->read_u32(a[0] + layout::ModuleVariable::id));
  if (std::find(m.looked_up.begin(), m.looked_up.end(), id) == m.looked_up.end())
    m.looked_up.push_back(id);
  HOST_TRY(m.machine->write_f64(a[0] + layout::ModuleVariable::value, m.variable(id)));
  return kDone;
}

// --- the services table -----------------------------------------------------

// One host service: its slot in the table, its name in the trace, the
// argument words it pops (stdcall) and its handler. Every other slot is a
// stub that fails the call.
struct Service {
  layout::ServiceSlot slot;
  const char* name;
  uint16_t arg_count;
  Handler handler;
};

constexpr Service kServices[] = {
    {layout::kQueryElements, "QueryElements", 1, query_elements},
    {layout::kInstallElements, "InstallElements", 2, install_elements},
    {layout::kInitializeElements, "InitializeElements", 1, nothing_to_do},
    {layout::kUpdateElements, "UpdateElements", 1, update_elements},
    {layout::kGenerateElements, "GenerateElements", 2, nothing_to_do},
    {layout::kDrawElements, "DrawElements", 1, nothing_to_do},
    {layout::kKillElements, "KillElements", 1, kill_elements},
    {layout::kInstallMouseRects, "InstallMouseRects", 3, install_mouse_rects},
    {layout::kRegisterMouseRects, "RegisterMouseRects", 2, register_mouse_rects},
    {layout::kUnregisterMouseRects, "UnregisterMouseRects", 2, unregister_mouse_rects},
    {layout::kLookupVariable, "LookupVariable", 1, lookup_variable},
};

constexpr bool rows_fit() {
  for (size_t i = 0; i < std::size(kServices); ++i) {
    if (kServices[i].arg_count > Module::Impl::kMaxServiceArgs) return false;
    if (kServices[i].slot >= layout::kServiceSlotCount) return false;
    for (size_t j = 0; j < i; ++j)
      if (kServices[j].slot == kServices[i].slot) return false;
  }
  return true;
}
static_assert(rows_fit(), "each service in a slot of its own, its arguments within the trace's");

const Service* service_in(uint32_t slot) {
  for (const Service& s : kServices)
    if (s.slot == slot) return &s;
  return nullptr;
}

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

common::Status Module::Impl::install_services() {
  HOST_TRY(machine->map(kServicesTable, kPage, guest::kRead, "host services table"));
  std::vector<uint32_t> table(layout::kServiceSlotCount, 0);

  for (uint32_t slot = 0; slot < layout::kServiceSlotCount; ++slot) {
    const Service* service = service_in(slot);
    if (!service) {
      // Not a service this host (or any gauge) uses: calling it is an error.
      // The fault names the stub ("slot 30") as the last service call.
      std::string what = "not served by this host (table offset " + hex(4 * slot) + ")";
      HOST_TRY_ASSIGN(stub, machine->add_host_function(
                                "slot " + std::to_string(slot), 0,
                                [what](guest::HostCall&) -> common::Result<uint32_t> {
                                  return common::make_error(what);
                                }));
      service_stubs[stub] = {slot, "unserved"};
      table[slot] = stub;
      continue;
    }
    // Reads the arguments and runs the handler; the machine's call log
    // holds the call for the trace (trace_services).
    auto run = [this, service](guest::HostCall& call) -> common::Result<uint32_t> {
      std::array<uint32_t, kMaxServiceArgs> args{};
      for (uint32_t i = 0; i < service->arg_count; ++i) {
        HOST_TRY_ASSIGN(arg, call.arg(i));
        args[i] = arg;
      }
      return service->handler(*this, args);  // an Error's fault names the service
    };
    HOST_TRY_ASSIGN(stub, machine->add_host_function(
                              service->name, static_cast<uint16_t>(4 * service->arg_count), run));
    service_stubs[stub] = {slot, service->name};
    table[slot] = stub;
  }

  std::vector<uint8_t> bytes(table.size() * 4);
  std::memcpy(bytes.data(), table.data(), bytes.size());
  return machine->write(kServicesTable, bytes);
}

common::Result<uint32_t> Module::Impl::wsprintf_stub() {
  // cdecl: the caller removes the arguments.
  return machine->add_host_function(
      "wsprintfA", 0, [this](guest::HostCall& call) -> common::Result<uint32_t> {
        HOST_TRY_ASSIGN(buffer, call.arg(0));
        HOST_TRY_ASSIGN(format_address, call.arg(1));
        auto format = machine->read_cstring(format_address, kWsprintfMaxOutput);
        if (!format) return format.error().within("wsprintfA format");
        uint32_t next = 2;
        WsprintfArgs args{
            [&]() { return call.arg(next++); },
            [&](uint32_t address, size_t max) -> common::Result<std::string> {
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
          return common::make_error("wsprintfA would write " + std::to_string(out.size()) +
                                  " bytes at " + hex(buffer) + ", past writable memory at " +
                                  hex(*at) + " (" + machine->region_of(*at) + ")");
        auto written = machine->write(buffer, out);
        if (!written) return written.error().within("wsprintfA output");
        return static_cast<uint32_t>(text.size());
      });
}

}  // namespace gaugehost
