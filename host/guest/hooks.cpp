// What the engine calls back during a run: the block count and budget, the
// memory and interrupt faults, and the host functions behind the stubs; and
// the fault record they leave.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "guest/machine_impl.h"

namespace guest {

uint32_t Machine::Impl::fault_eip() {
  uint32_t eip = 0;
  if (const uc_err err = uc_reg_read(uc, UC_X86_REG_EIP, &eip); err != UC_ERR_OK)
    engine_fault("reading EIP", err);
  return eip;
}

bool Machine::Impl::read_general_registers(uint32_t (&registers)[8]) {
  static constexpr int kRegisters[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                       UC_X86_REG_EBX, UC_X86_REG_ESP, UC_X86_REG_EBP,
                                       UC_X86_REG_ESI, UC_X86_REG_EDI};
  int regs[8];
  void* values[8];
  for (int i = 0; i < 8; ++i) {
    regs[i] = kRegisters[i];
    values[i] = &registers[i];
  }
  if (const uc_err err = uc_reg_read_batch(uc, regs, values, 8); err != UC_ERR_OK) {
    engine_fault("reading the general registers", err);
    stop();
    return false;
  }
  return true;
}

bool Machine::Impl::operand_address(const MemoryOperand& operand, uint32_t& address) {
  // Only the registers the address is made of: each read from the engine
  // costs about as much as a short guest instruction.
  static constexpr int kRegisters[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                       UC_X86_REG_EBX, UC_X86_REG_ESP, UC_X86_REG_EBP,
                                       UC_X86_REG_ESI, UC_X86_REG_EDI};
  using R = MemoryOperand::Register;
  uint32_t registers[8] = {};
  int regs[2];
  void* values[2];
  int count = 0;
  for (R r : {operand.base, operand.index}) {
    if (r == R::kNone) continue;
    const int i = static_cast<int>(r) - 1;
    regs[count] = kRegisters[i];
    values[count++] = &registers[i];
  }
  if (count > 0) {
    if (const uc_err err = uc_reg_read_batch(uc, regs, values, count); err != UC_ERR_OK) {
      engine_fault("reading the registers of an operand", err);
      stop();
      return false;
    }
  }
  address = operand.address(registers);
  return true;
}

namespace {
// How far past a stale EIP the instruction of a refused access is looked
// for outside counted code, where the block's end is not known.
constexpr uint32_t kUncountedLookahead = 64;
}  // namespace

uint32_t Machine::Impl::refused_access_at(uint32_t eip, uint32_t address, bool write) {
  uint64_t end = uint64_t{eip} + kUncountedLookahead;
  size_t most = kUncountedLookahead;  // instructions
  if (have_last_block && eip >= last_block && eip < uint64_t{last_block} + last_block_size) {
    end = uint64_t{last_block} + last_block_size;
    most = SIZE_MAX;  // the whole block
  }
  const uint64_t size = memory->mapped_run(eip, end - eip);
  const uint8_t* code = size ? memory->within(eip, size) : nullptr;
  if (!code) return eip;
  uint32_t registers[8];
  if (!read_general_registers(registers)) return eip;
  // The decoder's read and write marks are not to be trusted for every
  // instruction (it marks x87 stores as reads), so an instruction that
  // covers address with another access still wins over none.
  std::optional<uint32_t> other_access;
  for (const DecodedInstruction& insn :
       blocks->pentium().decode({code, static_cast<size_t>(size)}, eip, most)) {
    for (const MemoryOperand& access : insn.accesses) {
      const uint32_t start = access.address(registers);
      if (address - start >= access.bytes) continue;
      if (write ? access.write : access.read) return insn.address;
      if (!other_access) other_access = insn.address;
    }
  }
  return other_access.value_or(eip);
}

std::string Machine::Impl::instruction_at(uint32_t eip) const {
  constexpr uint32_t kLongest = 15;  // bytes of the longest x86 instruction
  const uint64_t size = memory->mapped_run(eip, kLongest);
  const uint8_t* code = size ? memory->within(eip, size) : nullptr;
  if (!code) return "";
  const auto decoded = blocks->pentium().decode({code, static_cast<size_t>(size)}, eip, 1);
  return decoded.empty() ? "" : decoded.front().text;
}

void Machine::Impl::record_fault(FaultKind kind, uint32_t eip, uint32_t address,
                                 std::string access, std::optional<std::string> region) {
  if (fault) return;
  common::GuestFault f;
  f.kind = kind;
  f.eip = eip;
  if (kind != FaultKind::kFetch) f.instruction = instruction_at(eip);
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

common::Error Machine::Impl::fault_error() const {
  common::GuestFault f = *fault;
  if (fault_source && f.kind != FaultKind::kFetch) f.source = fault_source(f.eip);
  common::Error e = common::Error::from_fault(std::move(f));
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
  if (s.blocks->has_new_loads()) {  // to be translated again, watched
    s.restart = true;
    s.restart_block = start;
    s.restart_block_size = size;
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

common::Status Machine::Impl::watch_new_loads() {
  for (const X87Load& load : blocks->take_new_loads()) {
    auto watched = std::make_unique<WatchedLoad>(WatchedLoad{this, load, nullptr});
    const MemoryOperand& op = load.operand;
    if (op.base == MemoryOperand::Register::kNone && op.index == MemoryOperand::Register::kNone)
      watched->operand_bytes = memory->within(static_cast<uint32_t>(op.displacement), op.bytes);
    uc_hook hook;
    const uc_err err = uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_x87_load),
                                   watched.get(), load.address, load.address);
    if (err != UC_ERR_OK)
      return common::make_error(engine_error("watching the x87 load at " + common::hex(load.address), err));
    hooks.push_back(hook);
    watched_loads.push_back(std::move(watched));
  }
  return forget_code(restart_block, uint64_t{restart_block} + restart_block_size);
}


// Runs before each watched x87 load: reads the operand as the load will and
// raises its flags in the status word. Where the control word in force
// unmasks one, the error-summary and busy bits go with it, as on the
// processor. An operand that cannot be read is left to the load itself,
// which faults.
void Machine::Impl::on_x87_load(uc_engine*, uint64_t, uint32_t, void* data) {
  const WatchedLoad& watched = *static_cast<const WatchedLoad*>(data);
  Impl& s = *watched.machine;
  const MemoryOperand& operand = watched.load.operand;
  uint16_t flags = 0;
  if (watched.operand_bytes) {
    flags = x87_load_flags(watched.operand_bytes, operand.bytes);
  } else {
    uint32_t at = 0;
    if (!s.operand_address(operand, at)) return;
    uint8_t bytes[8] = {};
    if (!s.memory->read(at, {bytes, operand.bytes})) return;
    flags = x87_load_flags(bytes, operand.bytes);
  }
  if (!flags) return;

  uint32_t fpsw = 0, fpcw = 0;
  int status_regs[] = {UC_X86_REG_FPSW, UC_X86_REG_FPCW};
  void* status_values[] = {&fpsw, &fpcw};
  if (const uc_err err = uc_reg_read_batch(s.uc, status_regs, status_values, 2); err != UC_ERR_OK) {
    s.engine_fault("reading the x87 status word", err);
    s.stop();
    return;
  }
  fpsw |= flags;
  if (flags & ~fpcw & 0x3F) fpsw |= 0x8080;
  if (const uc_err err = uc_reg_write(s.uc, UC_X86_REG_FPSW, &fpsw); err != UC_ERR_OK) {
    s.engine_fault("raising x87 flags", err);
    s.stop();
  }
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
    const uint32_t eip =
        s.refused_access_at(s.fault_eip(), at, refused->kind == FaultKind::kWrite);
    s.record_fault(refused->kind, eip, at,
                   std::string(refused->access) + " of " + bytes + refused->why + " at");
  }
  return false;  // stop the emulation
}

// Runs for each guest write inside a watched range; keeps the first of
// the call. EIP is exact here but for x87 stores (see refused_access_at).
void Machine::Impl::on_watched_write(uc_engine*, uc_mem_type, uint64_t address, int, int64_t,
                                     void* data) {
  Impl& s = *static_cast<Impl*>(data);
  if (s.watched_write) return;
  const uint32_t at = static_cast<uint32_t>(address);
  s.watched_write = Machine::WatchedWrite{s.refused_access_at(s.fault_eip(), at, true), at};
}

void Machine::Impl::note_host_write(uint32_t address, uint32_t size) {
  if (watched_write || size == 0) return;
  for (const ByteRun& run : watched) {
    const uint64_t begin = std::max<uint64_t>(address, run.address);
    const uint64_t end = std::min(uint64_t{address} + size, uint64_t{run.address} + run.size);
    if (begin >= end) continue;
    uint32_t return_address = 0;
    if (!memory->read(host_call_esp, {reinterpret_cast<uint8_t*>(&return_address), 4})) return;
    watched_write = Machine::WatchedWrite{call_before(return_address), static_cast<uint32_t>(begin)};
    return;
  }
}

uint32_t Machine::Impl::call_before(uint32_t return_address) const {
  constexpr uint32_t kShortest = 2, kLongest = 7;  // call eax .. call dword ptr [esp + disp32]
  for (uint32_t length = kShortest; length <= kLongest && length <= return_address; ++length) {
    const uint32_t at = return_address - length;
    const uint8_t* code = memory->within(at, length);
    if (!code) continue;
    const auto decoded = blocks->pentium().decode({code, length}, at, 1);
    if (!decoded.empty() && decoded.front().size == length &&
        decoded.front().text.rfind("call", 0) == 0)
      return at;
  }
  return return_address;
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
  host_call_esp = esp;
  in_host_function = true;
  common::Result<uint32_t> result = stub.fn(hc);
  in_host_function = false;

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
