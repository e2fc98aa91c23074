// What the engine calls back during a run: the block count and budget, the
// memory and interrupt faults, and the host functions behind the stubs; and
// the fault record they leave.
#include <algorithm>
#include <cstring>

#include "guest/machine_impl.h"

namespace guest {

uint32_t Machine::Impl::fault_eip() {
  uint32_t eip = 0;
  if (const uc_err err = uc_reg_read(uc, UC_X86_REG_EIP, &eip); err != UC_ERR_OK)
    engine_fault("reading EIP", err);
  return eip;
}

void Machine::Impl::record_fault(FaultKind kind, uint32_t eip, uint32_t address,
                                 std::string access, std::optional<std::string> region) {
  if (fault) return;
  host::GuestFault f;
  f.kind = kind;
  f.eip = eip;
  f.address = address;
  f.access = std::move(access);
  if (region) {
    f.region = *region;
  } else if (!f.access.empty() || address != 0) {
    f.region = memory->tag_of(address);
  }
  if (activity) f.activity = activity->text();
  f.last_service = stubs.last_called();
  fault = std::move(f);
}

void Machine::Impl::engine_fault(const std::string& what, uc_err err) {
  if (fault) return;
  record_fault(FaultKind::kEmulator, 0, 0, "");
  fault_detail = engine_error(what, err);
}

void Machine::Impl::stop() {
  if (const uc_err err = uc_emu_stop(uc); err != UC_ERR_OK) engine_fault("stopping the run", err);
}

host::Error Machine::Impl::fault_error() const {
  host::Error e = host::Error::from_fault(*fault);
  if (!fault_detail.empty()) e.message += ": " + fault_detail;
  return e;
}

// Runs before each block in counted code. Stopping here stops before the
// block's first instruction.
void Machine::Impl::on_block(uc_engine*, uint64_t address, uint32_t size, void* data) {
  Impl& s = *static_cast<Impl*>(data);
  const uint32_t start = static_cast<uint32_t>(address);
  const uint32_t count = s.blocks->instructions(start, size);
  if (count == 0) {  // not to be run
    if (const auto* bad = std::get_if<NotOnPentium>(&s.blocks->refusal())) {
      s.record_fault(FaultKind::kInstruction, bad->address, 0, "");
      s.fault_detail = bad->describe();
    } else {
      s.record_fault(FaultKind::kEmulator, start, 0, "");
      s.fault_detail = std::get<BlockCounts::EngineError>(s.blocks->refusal()).message;
    }
    s.stop();
    return;
  }
  if (s.executed + count > s.budget) {
    s.record_fault(FaultKind::kBudget, start, 0, "");
    s.fault_detail = std::to_string(s.executed) + " instructions executed, the next " +
                     std::to_string(count) + " would pass the budget of " +
                     std::to_string(s.budget);
    s.stop();
    return;
  }
  s.executed += count;
  s.last_block = start;
  s.last_block_size = size;
  s.have_last_block = true;
}

bool Machine::Impl::on_invalid_memory(uc_engine*, uc_mem_type type, uint64_t address, int size,
                                      int64_t, void* data) {
  // Each access the engine refuses: the fault's kind, the access and why.
  struct Refused {
    uc_mem_type type;
    FaultKind kind;
    const char* access;
    const char* why;  // empty for unmapped memory
  };
  static constexpr Refused kRefused[] = {
      {UC_MEM_READ_UNMAPPED, FaultKind::kRead, "read", ""},
      {UC_MEM_READ_PROT, FaultKind::kRead, "read", ", not readable,"},
      {UC_MEM_WRITE_UNMAPPED, FaultKind::kWrite, "write", ""},
      {UC_MEM_WRITE_PROT, FaultKind::kWrite, "write", ", not writable,"},
      {UC_MEM_FETCH_UNMAPPED, FaultKind::kFetch, "fetch", ""},
      {UC_MEM_FETCH_PROT, FaultKind::kFetch, "fetch", ", not executable,"},
  };
  Impl& s = *static_cast<Impl*>(data);
  const uint32_t at = static_cast<uint32_t>(address);
  const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  const auto refused = std::find_if(std::begin(kRefused), std::end(kRefused),
                                    [type](const Refused& r) { return r.type == type; });
  if (refused == std::end(kRefused)) {
    s.record_fault(FaultKind::kMemory, s.fault_eip(), at, "access of " + bytes + " at");
  } else if (refused->kind == FaultKind::kFetch) {
    // The instruction pointer is the address that could not be fetched.
    s.record_fault(FaultKind::kFetch, at, at, std::string(refused->access) + refused->why + " at");
  } else {
    s.record_fault(refused->kind, s.fault_eip(), at,
                   std::string(refused->access) + " of " + bytes + refused->why + " at");
  }
  return false;  // stop the emulation
}

void Machine::Impl::on_interrupt(uc_engine*, uint32_t intno, void* data) {
  Impl& s = *static_cast<Impl*>(data);
  if (intno == 3) {
    // int3 is a trap: EIP is already past it.
    const uint32_t at = s.fault_eip() - 1;
    if (auto stub = s.stubs.find(at)) {
      s.run_host_function(*stub);
      return;
    }
    s.record_fault(FaultKind::kBreakpoint, at, 0, "");
  } else if (intno == 0) {
    s.record_fault(FaultKind::kDivide, s.fault_eip(), 0, "");
  } else {
    s.record_fault(FaultKind::kInterrupt, s.fault_eip(), intno, "interrupt number", std::string());
  }
  s.stop();
}

void Machine::Impl::run_host_function(uint32_t index) {
  const HostStubs::Stub& stub = stubs[index];
  uint32_t esp = 0;
  if (const uc_err err = uc_reg_read(uc, UC_X86_REG_ESP, &esp); err != UC_ERR_OK) {
    engine_fault("reading ESP for " + stub.name, err);
    stop();
    return;
  }
  HostCall hc{owner, esp};
  host::Result<uint32_t> result = stub.fn(hc);

  // The log keeps the argument words up to the first one that cannot be
  // read; all of them in one read when they can.
  const uint32_t words = std::max<uint32_t>(stub.arg_bytes / 4, hc.args_seen);
  const uint64_t first = uint64_t{esp} + 4;
  uint32_t args[16];
  std::vector<uint32_t> slow;  // only when the fast read cannot be used
  std::span<const uint32_t> logged;
  if (words <= std::size(args) && first + 4 * uint64_t{words} <= kAddressSpaceEnd &&
      memory->read(static_cast<uint32_t>(first),
                   {reinterpret_cast<uint8_t*>(args), 4 * size_t{words}})) {
    logged = {args, words};
  } else {
    for (uint32_t i = 0; i < words; ++i) {
      auto word = hc.arg(i);
      if (!word) break;
      slow.push_back(*word);
    }
    logged = slow;
  }
  stubs.log(index, logged, result ? *result : 0, !result);

  if (!result) {
    auto return_address = owner.read_u32(esp);
    record_fault(FaultKind::kService, stub.address, return_address ? *return_address : 0,
                 "called from");
    // The record names the stub as the last service call; the detail is
    // what the host function said.
    fault_detail = result.error().message;
    stop();
    return;
  }
  uint32_t eax = *result;
  if (const uc_err err = uc_reg_write(uc, UC_X86_REG_EAX, &eax); err != UC_ERR_OK) {
    engine_fault("returning " + stub.name + "'s result in EAX", err);
    stop();
  }
}

}  // namespace guest
