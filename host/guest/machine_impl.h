// The parts of a Machine and the state of the call in progress, shared by
// the engine's hooks and the machine's own setup (machine.cpp) and the call
// protocol (call.cpp).
//
// One Unicorn engine per Machine, with three kinds of hook, all added before
// the first run so that every translated block carries them:
//   - a block hook per counted range: adds the block's instruction count
//     (BlockCounts) and stops before a block that would take the call past
//     its budget. One hook call per block instead of one per instruction
//     keeps counting cheap, and the counts are still exact: a block runs
//     whole unless the call faults inside it;
//   - an interrupt hook: an int3 inside a host stub runs that host function
//     (the stub's own "ret N" then pops the stdcall arguments), any other
//     interrupt stops the call with a fault;
//   - an invalid-memory hook: records a read, write or fetch fault and stops.
//     The engine gives no exact EIP there (it names the start of the block,
//     or an instruction before the one that faulted), so the record names
//     the first instruction from there whose memory access covers the
//     refused address (refused_access_at).
// and one more kind, added while running:
//   - a code hook on each x87 load of a single or a double whose value can
//     change: it raises the flags the Pentium raises on that load
//     (denormal, invalid), which the engine does not. Such loads are found
//     when their block is first decoded, after the engine translated it
//     without the hook; the block hook then stops before the block runs,
//     and the call adds the hooks, drops the block's translation and goes
//     on from the same place. A load of a constant the guest cannot write
//     (an absolute address in read-only memory) is judged once, when its
//     block is decoded, and needs no hook unless the constant raises a flag.
// and, only while the host has it armed (Machine::arm_write_watch), a write
// hook on each watched range: it keeps the first watched write's
// instruction. It is not there otherwise, and no other memory read or write
// hook is: with any such hook, whatever its range, the engine sends every
// guest load and store through its slow path (a call then costs about a
// fifth more), so arming and disarming drop every translation.
#pragma once

#include <unicorn/unicorn.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guest/block_counts.h"
#include "guest/host_stubs.h"
#include "guest/machine.h"
#include "guest/memory.h"
#include "guest/watchdog.h"

namespace guest {

using common::FaultKind;

// Every call returns to the sentinel, a page of its own at a fixed low
// address with an unmapped page below it: Unicorn 2.0.1 throws away
// translated code on every run whose end address has mapped memory just
// below it (about 5 us a call here).
inline constexpr uint32_t kReturnSentinel = 0x00012000;
inline constexpr uint32_t kAllocateFloor = 0x00100000;
inline constexpr uint32_t kStackSize = 256 * 1024;

// "what: <Unicorn's message>" for a failed engine call.
inline std::string engine_error(const std::string& what, uc_err err) {
  return what + ": " + uc_strerror(err);
}

struct Machine::Impl {
  // What the hook on one watched x87 load is handed: its machine, the load,
  // and for an absolute operand the host memory behind it (regions are
  // never unmapped, so it stays valid).
  struct WatchedLoad {
    Impl* machine = nullptr;
    X87Load load;
    const uint8_t* operand_bytes = nullptr;
  };

  explicit Impl(Machine& machine) : owner(machine) {}
  ~Impl();

  Machine& owner;
  uc_engine* uc = nullptr;
  std::optional<GuestMemory> memory;
  std::optional<BlockCounts> blocks;   // every block of counted code passes the Pentium check
  std::optional<Watchdog> watchdog;
  HostStubs stubs;
  std::vector<uc_hook> hooks;
  std::vector<std::unique_ptr<WatchedLoad>> watched_loads;  // one per x87 load hook
  uint32_t stack_base = 0;
  uint8_t* stack_memory = nullptr;     // the host memory behind the stack region
  bool has_run = false;                // some code has been translated already
  uint32_t fpu_control = kDefaultFpuControl;  // what the caller leaves in the x87 control word
  std::optional<uint32_t> engine_fpcw;  // the control word the engine holds, where known

  // State of the call in progress (or of the last one).
  bool running = false;
  uint64_t budget = 0;
  uint64_t executed = 0;
  uint64_t total = 0;
  uint32_t last_block = 0;       // the last counted block that ran, and its size
  uint32_t last_block_size = 0;
  bool have_last_block = false;
  bool restart = false;          // the run stopped to watch new x87 loads
  uint32_t restart_block = 0;    // the block it stopped before, and its size
  uint32_t restart_block_size = 0;
  std::function<void()> after_call;  // see Machine::set_after_call
  std::function<std::string(uint32_t)> fault_source;  // see Machine::set_fault_source
  const LazyActivity* activity = nullptr;  // the call's, formatted only for a fault
  std::optional<common::GuestFault> fault;
  std::string fault_detail;      // appended to the fault's message
  std::vector<ByteRun> watched;  // see Machine::watch_writes
  std::vector<uc_hook> watch_hooks;  // their write hooks, while armed
  std::optional<Machine::WatchedWrite> watched_write;  // the call's first
  uint32_t host_call_esp = 0;    // at the host function running, pointing at its return address
  bool in_host_function = false;

  common::Status open();

  // Adds a block hook counting [base, base + size).
  common::Status add_counted(uint32_t base, uint32_t size);
  // Drops the engine's translations of [begin, end) and the block counts.
  common::Status forget_code(uint64_t begin, uint64_t end);
  common::Status write(uint32_t address, std::span<const uint8_t> bytes);
  // Adds or removes the write hooks on the watched ranges (see
  // Machine::arm_write_watch).
  common::Status arm_watch(bool armed);

  // Where the guest is. Exact at an interrupt or invalid instruction; at a
  // memory fault the start of the block or an instruction before the one
  // that faulted (see refused_access_at).
  uint32_t fault_eip();
  // The eight general registers in encoding order (eax first); false, with
  // an emulator fault recorded, when the engine cannot give them.
  bool read_general_registers(uint32_t (&registers)[8]);
  // The address of a memory operand as the registers stand now, reading
  // only the ones it names; false, with an emulator fault recorded, when
  // the engine cannot give them.
  bool operand_address(const MemoryOperand& operand, uint32_t& address);
  // The instruction that made a refused access of address, found from eip,
  // which names that instruction or an earlier one of its block. The first
  // instruction from eip on, within the block, whose memory access covers
  // address (with the same access, where one does), as the registers stand
  // now: the engine keeps the registers exact at every access, so the one
  // that faulted always qualifies. eip when none does.
  uint32_t refused_access_at(uint32_t eip, uint32_t address, bool write);
  // The instruction at eip as text ("fld qword ptr [eax + 8]"); empty where
  // no code is mapped or the bytes are no instruction.
  std::string instruction_at(uint32_t eip) const;

  // The return instruction that ended the call: the end of the last counted
  // block (the sentinel when no counted code ran).
  uint32_t return_eip() const;

  // Keeps the first fault of a call; later ones are consequences.
  void record_fault(FaultKind kind, uint32_t eip, uint32_t address, std::string access,
                    std::optional<std::string> region = std::nullopt);
  // An engine call that failed inside a hook: an emulator fault.
  void engine_fault(const std::string& what, uc_err err);
  // Stops the run from inside a hook.
  void stop();
  common::Error fault_error() const;

  void run_host_function(uint32_t index);
  // Hooks the x87 loads found since the last run and drops the translation
  // of the block the run stopped before.
  common::Status watch_new_loads();

  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* data);
  static void on_watched_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                               int64_t value, void* data);
  // A write by the host function running to [address, address + size):
  // kept, at its caller, when it touches a watched range.
  void note_host_write(uint32_t address, uint32_t size);
  // The call instruction that returns to return_address (a near call of 2
  // to 7 bytes); return_address itself when the bytes before it are none.
  uint32_t call_before(uint32_t return_address) const;
  static bool on_invalid_memory(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                int64_t value, void* data);
  static void on_interrupt(uc_engine* uc, uint32_t intno, void* data);
  static void on_x87_load(uc_engine* uc, uint64_t address, uint32_t size, void* data);
};

}  // namespace guest
