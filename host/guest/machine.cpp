// The guest machine over Unicorn.
//
// One Unicorn engine per Machine, with four kinds of hook, all added before
// the first run so that every translated block carries them:
//   - a block hook per counted range: adds the block's instruction count
//     (asked of the engine once per block and kept) and stops before a block
//     that would take the call past its budget. One hook call per block
//     instead of one per instruction keeps counting cheap, and the counts are
//     still exact: a block runs whole unless the call faults inside it;
//   - a memory hook on one address nothing is ever mapped at: it never runs,
//     but its presence makes the engine keep EIP exact at every memory
//     access, so a read or write fault names the instruction that made it;
//   - an interrupt hook: an int3 inside a host stub runs that host function
//     (the stub's own "ret N" then pops the stdcall arguments), any other
//     interrupt stops the call with a fault;
//   - an invalid-memory hook: records a read, write or fetch fault and stops.
// A watchdog thread stops a call that runs longer than the time limit.
#include "guest/machine.h"
#include "guest/pentium.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace guest {

namespace {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kAllocateFloor = 0x00100000;
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;
constexpr uint64_t kDefaultBudget = 10'000'000;
constexpr uint32_t kDefaultTimeLimitMs = 10'000;
constexpr uint32_t kStackSize = 256 * 1024;
constexpr uint32_t kStackHeadroom = 16;  // unused words above the first argument
constexpr uint32_t kStubSize = 8;        // int3; ret imm16; padding

// Every call returns to the sentinel, a page of its own at a fixed low
// address with an unmapped page below it: Unicorn 2.0.1 throws away
// translated code on every run whose end address has mapped memory just
// below it (about 5 us a call here).
constexpr uint32_t kReturnSentinel = 0x00012000;

// The memory hook that keeps EIP exact watches this address, which is never
// mapped (guest space starts at a page boundary, and page 0 stays empty).
constexpr uint64_t kNeverMapped = 0;

// x87 and SSE state at the start of every call: the control word the caller
// chose (by default Windows' own: 53-bit precision, round to nearest, all
// exceptions masked), empty register stack.
constexpr uint32_t kFpuControl = 0x027F;
constexpr uint32_t kFpuExceptionBits = 0x3F;
constexpr uint32_t kFpuTagsEmpty = 0xFFFF;
constexpr uint32_t kMxcsr = 0x1F80;
constexpr uint32_t kInitialEflags = 0x00000002;

// What a block hook knows of a translated block, kept by address: a small
// direct-mapped table, refilled from the engine on a miss.
struct BlockInfo {
  uint32_t address = 0;
  uint32_t size = 0;  // bytes; 0 marks an empty slot
  uint32_t instructions = 0;
};
constexpr size_t kBlockSlots = 1024;

// ST(0) as the callee left it (80-bit extended), stored to a double as the
// caller's "fstp qword" would: rounded by the rounding control the callee
// left in its x87 control word. The host's own x87 does the store (long
// double is the 80-bit format on the x86-64 host).
static_assert(std::numeric_limits<long double>::digits == 64,
              "the host must have x87 extended long double");
double store_as_double(const uint8_t (&st0)[10], uint32_t fpcw) {
  long double extended = 0;
  std::memcpy(&extended, st0, sizeof st0);
  static constexpr int kRounding[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  const int wanted = kRounding[(fpcw >> 10) & 3];
  if (wanted == FE_TONEAREST) return static_cast<double>(extended);
  const int saved = std::fegetround();
  std::fesetround(wanted);
  const volatile double stored = static_cast<double>(extended);
  std::fesetround(saved);
  return stored;
}

// The return instruction that ends a block of size bytes at start: "ret"
// (C3) or "ret imm16" (C2 iw). A plain ret wins when the last byte is C3 (a
// "ret imm16" whose high byte is C3 would pop 48 KiB or more); start when
// the block ends in neither.
uint32_t return_in_block(const uint8_t* bytes, uint32_t start, uint32_t size) {
  if (!bytes || size == 0) return start;
  if (bytes[size - 1] == 0xC3) return start + size - 1;
  if (size >= 3 && bytes[size - 3] == 0xC2) return start + size - 3;
  return start;
}

uint32_t page_round_up(uint64_t size) {
  return static_cast<uint32_t>((size + kPageSize - 1) & ~uint64_t{kPageSize - 1});
}

std::string uc_message(uc_err err) { return uc_strerror(err); }

}  // namespace

struct Machine::Impl {
  struct Stub {
    uint32_t address = 0;
    std::string name;
    uint16_t arg_bytes = 0;
    HostFunction fn;
  };

  Machine* owner = nullptr;
  uc_engine* uc = nullptr;
  std::vector<Region> regions;  // sorted by base, never overlapping
  // The host memory behind each region, by base. The engine maps it with
  // uc_mem_map_ptr, so the host reads and writes guest data with a copy
  // instead of a uc_mem_read or uc_mem_write, which cost microseconds each
  // (they look the region up and invalidate translations on every write).
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::map<uint32_t, std::unique_ptr<uint8_t, FreeDeleter>> backing;
  std::vector<uint8_t*> region_memory;  // the same memory, by index into regions
  mutable size_t last_region = 0;       // index of the region memory_within found last
  std::vector<uc_hook> hooks;
  std::vector<Stub> stubs;      // sorted by address (stubs are handed out upwards)
  uint32_t stub_page = 0;       // the stub page being filled, 0 before the first
  uint32_t stub_page_used = 0;
  uint32_t stack_base = 0;
  bool has_run = false;         // some code has been translated already

  // State of the call in progress (or of the last one).
  bool running = false;
  uint64_t budget = 0;
  uint64_t executed = 0;
  uint64_t total = 0;
  uint32_t last_block = 0;       // the last counted block that ran, and its size
  uint32_t last_block_size = 0;
  bool have_last_block = false;
  std::array<BlockInfo, kBlockSlots> blocks{};
  const LazyActivity* activity = nullptr;  // the call's, formatted only for a fault
  std::optional<host::GuestFault> fault;
  std::string fault_detail;     // appended to the fault's message
  // The call log, kept compact (a stub index and a run of argument words per
  // call, no strings) and turned into HostFunctionCall records only when
  // host_calls() asks for them.
  struct LoggedCall {
    uint32_t stub = 0;          // index into stubs
    uint32_t first_arg = 0;     // index into logged_args
    uint32_t arg_count = 0;
    uint32_t result = 0;
  };
  std::vector<LoggedCall> logged;
  std::vector<uint32_t> logged_args;
  mutable std::vector<HostFunctionCall> host_calls;  // built from logged on demand
  mutable bool host_calls_current = true;
  uint8_t* stack_memory = nullptr;  // the host memory behind the stack region
  uint32_t fpu_control = kFpuControl;  // what the caller leaves in the x87 control word
  std::optional<PentiumCheck> pentium;  // every block of counted code passes it first

  // Watchdog: running_serial names the call in progress (0 when idle); the
  // thread stops the engine when one serial stays running past the limit.
  std::thread watchdog;
  std::mutex watchdog_mutex;
  std::condition_variable watchdog_wake;
  bool watchdog_quit = false;
  std::atomic<uint64_t> running_serial{0};
  std::atomic<uint32_t> time_limit_ms{kDefaultTimeLimitMs};
  uint64_t next_serial = 0;
  uint64_t timed_out_serial = 0;  // guarded by watchdog_mutex

  ~Impl() {
    if (watchdog.joinable()) {
      {
        std::lock_guard lock(watchdog_mutex);
        watchdog_quit = true;
      }
      watchdog_wake.notify_all();
      watchdog.join();
    }
    if (uc) uc_close(uc);
  }

  // --- regions -------------------------------------------------------------

  const Region* region_at(uint32_t address) const {
    auto it = std::upper_bound(regions.begin(), regions.end(), address,
                               [](uint32_t a, const Region& r) { return a < r.base; });
    if (it == regions.begin()) return nullptr;
    --it;
    if (uint64_t{address} - it->base < it->size) return &*it;
    return nullptr;
  }

  // The host memory behind [address, address + size) when one region holds
  // it all (that region in *region), else null.
  uint8_t* memory_within(uint32_t address, size_t size, const Region** region = nullptr) const {
    // The host reads and writes the same few regions over and over: try the
    // last one found first.
    size_t index = last_region;
    if (index >= regions.size() || address < regions[index].base ||
        uint64_t{address} - regions[index].base + size > regions[index].size) {
      auto it = std::upper_bound(regions.begin(), regions.end(), address,
                                 [](uint32_t a, const Region& r) { return a < r.base; });
      if (it == regions.begin()) return nullptr;
      --it;
      if (uint64_t{address} - it->base + size > it->size) return nullptr;
      index = static_cast<size_t>(it - regions.begin());
      last_region = index;
    }
    if (region) *region = &regions[index];
    return region_memory[index] + (address - regions[index].base);
  }

  std::string tag_of(uint32_t address) const {
    const Region* r = region_at(address);
    return r ? r->tag : "unmapped";
  }

  // Checks that [address, address + size) lies in mapped regions; the Error
  // names the first byte outside.
  host::Status check_span(uint32_t address, uint64_t size, const char* what) const {
    uint64_t at = address;
    const uint64_t end = at + size;
    while (at < end) {
      if (at >= kAddressSpaceEnd) {
        return host::make_error(std::string(what) + " of " + std::to_string(size) + " bytes at " +
                                host::hex(address) + " runs past the end of the address space");
      }
      const Region* r = region_at(static_cast<uint32_t>(at));
      if (!r) {
        return host::make_error(std::string(what) + " of " + std::to_string(size) + " bytes at " +
                                host::hex(address) + ": address " + host::hex(at) + " is unmapped");
      }
      at = uint64_t{r->base} + r->size;
    }
    return host::Ok{};
  }

  // Walks the mapped span [address, address + size) region by region, giving
  // each piece's region, guest address and length to piece, which returns
  // false to stop. The span must have passed check_span or mapped_run.
  template <class Piece>
  void for_each_piece(uint64_t address, uint64_t size, Piece piece) const {
    const uint64_t end = address + size;
    for (uint64_t at = address; at < end;) {
      const Region* r = region_at(static_cast<uint32_t>(at));
      const uint64_t n = std::min<uint64_t>(end - at, uint64_t{r->base} + r->size - at);
      if (!piece(*r, at, static_cast<size_t>(n))) return;
      at += n;
    }
  }

  // Bytes from address to the end of the run of adjacent mapped regions.
  uint64_t mapped_run(uint32_t address) const {
    uint64_t at = address;
    while (at < kAddressSpaceEnd) {
      const Region* r = region_at(static_cast<uint32_t>(at));
      if (!r) break;
      at = uint64_t{r->base} + r->size;
    }
    return at - address;
  }

  host::Status map(uint32_t base, uint32_t size, uint32_t perms, std::string tag) {
    if (base % kPageSize != 0 || size % kPageSize != 0 || size == 0) {
      return host::make_error("region \"" + tag + "\" at " + host::hex(base) + " size " +
                              host::hex(size) + " is not a whole number of pages");
    }
    if (uint64_t{base} + size > kAddressSpaceEnd) {
      return host::make_error("region \"" + tag + "\" at " + host::hex(base) + " size " +
                              host::hex(size) + " runs past the end of the address space");
    }
    if ((perms & ~uint32_t{kRead | kWrite | kExec}) != 0) {
      return host::make_error("region \"" + tag + "\": unknown permission bits " + host::hex(perms));
    }
    for (const Region& r : regions) {
      if (uint64_t{base} < uint64_t{r.base} + r.size && uint64_t{r.base} < uint64_t{base} + size) {
        return host::make_error("region \"" + tag + "\" at " + host::hex(base) + " size " +
                                host::hex(size) + " overlaps region \"" + r.tag + "\" at " +
                                host::hex(r.base));
      }
    }
    // Our permission bits are Unicorn's UC_PROT_READ / WRITE / EXEC.
    std::unique_ptr<uint8_t, FreeDeleter> memory(
        static_cast<uint8_t*>(std::aligned_alloc(kPageSize, size)));
    if (!memory) return host::make_error("mapping region \"" + tag + "\": out of host memory");
    std::memset(memory.get(), 0, size);
    uc_err err = uc_mem_map_ptr(uc, base, size, perms, memory.get());
    if (err != UC_ERR_OK) {
      return host::make_error("mapping region \"" + tag + "\" at " + host::hex(base) + ": " +
                              uc_message(err));
    }
    Region region{base, size, perms, std::move(tag)};
    auto at = std::upper_bound(regions.begin(), regions.end(), base,
                               [](uint32_t a, const Region& r) { return a < r.base; });
    region_memory.insert(region_memory.begin() + (at - regions.begin()), memory.get());
    regions.insert(at, std::move(region));
    backing.emplace(base, std::move(memory));
    return host::Ok{};
  }

  host::Result<uint32_t> allocate(uint32_t size, uint32_t perms, std::string tag) {
    if (size == 0) return host::make_error("allocating region \"" + tag + "\": size 0");
    const uint32_t rounded = page_round_up(size);
    if (rounded == 0) return host::make_error("allocating region \"" + tag + "\": size too large");
    uint64_t candidate = kAllocateFloor;
    for (const Region& r : regions) {
      const uint64_t r_end = uint64_t{r.base} + r.size;
      if (r_end <= candidate) continue;
      if (candidate + rounded <= r.base) break;
      candidate = r_end;
    }
    if (candidate + rounded > kAddressSpaceEnd) {
      return host::make_error("allocating region \"" + tag + "\": no free guest space of " +
                              host::hex(rounded) + " bytes");
    }
    HOST_TRY(map(static_cast<uint32_t>(candidate), rounded, perms, std::move(tag)));
    return static_cast<uint32_t>(candidate);
  }

  // --- counting ------------------------------------------------------------

  void add_counted(uint32_t base, uint32_t size) {
    if (size == 0) return;
    uint64_t end = uint64_t{base} + size;
    if (end > kAddressSpaceEnd) end = kAddressSpaceEnd;
    uc_hook hook;
    if (uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, base,
                    end - 1) == UC_ERR_OK) {
      hooks.push_back(hook);
    }
    // Blocks translated before the hook existed do not call it.
    if (has_run) forget_code(base, end);
  }

  // Drops the engine's translations of [begin, end) and what the block hook
  // knows of them.
  void forget_code(uint64_t begin, uint64_t end) {
    uc_ctl_remove_cache(uc, begin, end);
    blocks.fill(BlockInfo{});
  }

  // Instructions in the translated block at address of size bytes, or 0
  // when the block holds an instruction the host's processor lacks (the
  // fault is recorded). A block is checked when it enters the table.
  uint32_t block_instructions(uint32_t address, uint32_t size) {
    BlockInfo& slot = blocks[(address ^ (address >> 10)) % kBlockSlots];
    if (slot.size == size && slot.address == address) return slot.instructions;
    if (const uint8_t* code = memory_within(address, size)) {
      if (auto bad = pentium->first_violation({code, size}, address)) {
        record_fault("instruction", bad->address, 0, "");
        fault_detail = bad->describe();
        return 0;
      }
    }
    uc_tb tb{};
    uint32_t count = 1;  // never less: the budget must bound every run
    if (uc_ctl_request_cache(uc, address, &tb) == UC_ERR_OK && tb.icount > 0) count = tb.icount;
    slot = {address, size, count};
    return count;
  }

  // --- faults --------------------------------------------------------------

  uint32_t register_eip() const {
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    return eip;
  }

  // Where the guest is. Exact at a memory fault (the memory hook keeps EIP
  // up to date at every access) and at an interrupt or invalid instruction;
  // the start of the block otherwise.
  uint32_t fault_eip() const { return register_eip(); }

  // Keeps the first fault of a call; later ones are consequences.
  void record_fault(std::string kind, uint32_t eip, uint32_t address, std::string access,
                    std::optional<std::string> region = std::nullopt) {
    if (fault) return;
    host::GuestFault f;
    f.kind = std::move(kind);
    f.eip = eip;
    f.address = address;
    f.access = std::move(access);
    if (region) {
      f.region = *region;
    } else if (!f.access.empty() || address != 0) {
      f.region = tag_of(address);
    }
    if (activity) f.activity = activity->text();
    if (!logged.empty()) f.last_service = stubs[logged.back().stub].name;
    fault = std::move(f);
  }

  host::Error fault_error() const {
    host::Error e = host::Error::from_fault(*fault);
    if (!fault_detail.empty()) e.message += ": " + fault_detail;
    return e;
  }

  // --- hooks ---------------------------------------------------------------

  // Runs before each block in counted code. Stopping here stops before the
  // block's first instruction.
  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* data) {
    Impl& s = *static_cast<Impl*>(data);
    const uint32_t start = static_cast<uint32_t>(address);
    const uint32_t count = s.block_instructions(start, size);
    if (count == 0) {  // not a Pentium's code
      uc_emu_stop(uc);
      return;
    }
    if (s.executed + count > s.budget) {
      s.record_fault("budget", start, 0, "");
      s.fault_detail = std::to_string(s.executed) + " instructions executed, the next " +
                       std::to_string(count) + " would pass the budget of " +
                       std::to_string(s.budget);
      uc_emu_stop(uc);
      return;
    }
    s.executed += count;
    s.last_block = start;
    s.last_block_size = size;
    s.have_last_block = true;
  }

  // The return instruction that ended the call: the end of the last counted
  // block (the sentinel when no counted code ran).
  uint32_t return_eip() const {
    if (!have_last_block) return kReturnSentinel;
    return return_in_block(memory_within(last_block, last_block_size), last_block,
                           last_block_size);
  }

  static void on_never(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) {}

  static bool on_invalid_memory(uc_engine* /*uc*/, uc_mem_type type, uint64_t address, int size,
                                int64_t /*value*/, void* data) {
    Impl& s = *static_cast<Impl*>(data);
    const uint32_t at = static_cast<uint32_t>(address);
    const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    switch (type) {
      case UC_MEM_READ_UNMAPPED:
        s.record_fault("read", s.fault_eip(), at, "read of " + bytes + " at");
        break;
      case UC_MEM_READ_PROT:
        s.record_fault("read", s.fault_eip(), at, "read of " + bytes + ", not readable, at");
        break;
      case UC_MEM_WRITE_UNMAPPED:
        s.record_fault("write", s.fault_eip(), at, "write of " + bytes + " at");
        break;
      case UC_MEM_WRITE_PROT:
        s.record_fault("write", s.fault_eip(), at, "write of " + bytes + ", not writable, at");
        break;
      case UC_MEM_FETCH_UNMAPPED:
        // The instruction pointer is the address that could not be fetched.
        s.record_fault("fetch", at, at, "fetch at");
        break;
      case UC_MEM_FETCH_PROT:
        s.record_fault("fetch", at, at, "fetch, not executable, at");
        break;
      default:
        s.record_fault("memory", s.fault_eip(), at, "access of " + bytes + " at");
        break;
    }
    return false;  // stop the emulation
  }

  static void on_interrupt(uc_engine* uc, uint32_t intno, void* data) {
    Impl& s = *static_cast<Impl*>(data);
    if (intno == 3) {
      // int3 is a trap: EIP is already past it.
      const uint32_t at = s.register_eip() - 1;
      auto it = std::lower_bound(s.stubs.begin(), s.stubs.end(), at,
                                 [](const Stub& stub, uint32_t a) { return stub.address < a; });
      if (it != s.stubs.end() && it->address == at) {
        s.run_host_function(static_cast<uint32_t>(it - s.stubs.begin()));
        return;
      }
      s.record_fault("breakpoint", at, 0, "");
    } else if (intno == 0) {
      s.record_fault("divide", s.fault_eip(), 0, "");
    } else {
      s.record_fault("interrupt", s.fault_eip(), intno, "interrupt number", std::string());
    }
    uc_emu_stop(uc);
  }

  void run_host_function(uint32_t index) {
    const Stub& stub = stubs[index];
    uint32_t esp = 0;
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    HostCall hc{*owner, esp};
    host::Result<uint32_t> result = stub.fn(hc);

    // The log keeps the argument words up to the first one that cannot be
    // read; all of them in one read when they can.
    LoggedCall entry{index, static_cast<uint32_t>(logged_args.size()), 0, 0};
    const uint32_t words = std::max<uint32_t>(stub.arg_bytes / 4, hc.args_seen);
    const uint64_t first = uint64_t{esp} + 4;
    uint8_t bytes[64];
    if (words * 4 <= sizeof bytes && first + 4 * uint64_t{words} <= kAddressSpaceEnd &&
        owner->read(static_cast<uint32_t>(first), {bytes, 4 * size_t{words}})) {
      for (uint32_t i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * i, 4);
        logged_args.push_back(word);
      }
      entry.arg_count = words;
    } else {
      for (uint32_t i = 0; i < words; ++i) {
        auto word = hc.arg(i);
        if (!word) break;
        logged_args.push_back(*word);
        ++entry.arg_count;
      }
    }
    host_calls_current = false;
    if (!result) {
      logged.push_back(entry);
      auto return_address = owner->read_u32(esp);
      record_fault("service", stub.address, return_address ? *return_address : 0, "called from");
      fault_detail = stub.name + ": " + result.error().message;
      uc_emu_stop(uc);
      return;
    }
    entry.result = *result;
    logged.push_back(entry);
    uint32_t eax = *result;
    uc_reg_write(uc, UC_X86_REG_EAX, &eax);
  }

  const std::vector<HostFunctionCall>& host_call_log() const {
    if (!host_calls_current) {
      host_calls.clear();
      for (const LoggedCall& c : logged) {
        host_calls.push_back({stubs[c.stub].name,
                              std::vector<uint32_t>(logged_args.begin() + c.first_arg,
                                                    logged_args.begin() + c.first_arg + c.arg_count),
                              c.result});
      }
      host_calls_current = true;
    }
    return host_calls;
  }

  // --- watchdog ------------------------------------------------------------

  void watch() {
    std::unique_lock lock(watchdog_mutex);
    uint64_t seen = 0;
    auto seen_since = std::chrono::steady_clock::now();
    while (!watchdog_quit) {
      const uint32_t limit = time_limit_ms.load();
      const auto poll = std::chrono::milliseconds(std::clamp<uint32_t>(limit / 4, 1, 50));
      watchdog_wake.wait_for(lock, poll);
      if (watchdog_quit) break;
      const uint64_t serial = running_serial.load();
      const auto now = std::chrono::steady_clock::now();
      if (serial == 0 || serial != seen) {
        seen = serial;
        seen_since = now;
        continue;
      }
      if (now - seen_since >= std::chrono::milliseconds(limit) && timed_out_serial != serial) {
        // The call cannot end while we hold the mutex (it takes the mutex
        // to clear running_serial), so this stops that call and no other.
        timed_out_serial = serial;
        uc_emu_stop(uc);
      }
    }
  }
};

// --- HostCall ----------------------------------------------------------------

host::Result<uint32_t> HostCall::arg(uint32_t index) const {
  args_seen = std::max(args_seen, index + 1);
  const uint64_t address = uint64_t{esp} + 4 + 4 * uint64_t{index};
  if (address + 4 > kAddressSpaceEnd) {
    return host::make_error("argument " + std::to_string(index) + " at esp " + host::hex(esp) +
                            " lies past the end of the address space");
  }
  auto word = machine.read_u32(static_cast<uint32_t>(address));
  if (!word) return word.error().within("argument " + std::to_string(index));
  return word;
}

// --- Machine -----------------------------------------------------------------

Machine::Machine() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }
Machine::~Machine() = default;

host::Result<std::unique_ptr<Machine>> Machine::create() {
  std::unique_ptr<Machine> m(new Machine());
  Impl& s = *m->impl_;
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &s.uc);
  if (err != UC_ERR_OK) {
    s.uc = nullptr;
    return host::make_error("starting the x86 emulator: " + uc_message(err));
  }

  HOST_TRY_ASSIGN(pentium, PentiumCheck::create());
  s.pentium.emplace(std::move(pentium));

  HOST_TRY(s.map(kReturnSentinel, kPageSize, kRead | kExec, "return sentinel"));
  const uint8_t sentinel[] = {0xCC};  // int3, never executed: the run ends first
  HOST_TRY(m->write(kReturnSentinel, sentinel));

  HOST_TRY_ASSIGN(stack, s.allocate(kStackSize, kRead | kWrite, "stack"));
  s.stack_base = stack;
  s.stack_memory = s.backing.at(stack).get();

  struct HookEntry {
    int type;
    void* callback;
  };
  const HookEntry global_hooks[] = {
      {UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_interrupt)},
      {UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::on_invalid_memory)},
  };
  for (const HookEntry& entry : global_hooks) {
    uc_hook hook;
    err = uc_hook_add(s.uc, &hook, entry.type, entry.callback, &s, 1, 0);
    if (err != UC_ERR_OK) return host::make_error("adding an emulator hook: " + uc_message(err));
    s.hooks.push_back(hook);
  }
  {
    uc_hook hook;
    err = uc_hook_add(s.uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&Impl::on_never), &s, kNeverMapped, kNeverMapped);
    if (err != UC_ERR_OK) return host::make_error("adding an emulator hook: " + uc_message(err));
    s.hooks.push_back(hook);
  }

  s.watchdog = std::thread([&s] { s.watch(); });
  return m;
}

host::Status Machine::map(uint32_t base, uint32_t size, uint32_t perms, std::string tag) {
  return impl_->map(base, size, perms, std::move(tag));
}

host::Result<uint32_t> Machine::allocate(uint32_t size, uint32_t perms, std::string tag) {
  return impl_->allocate(size, perms, std::move(tag));
}

const std::vector<Region>& Machine::regions() const { return impl_->regions; }

std::string Machine::region_of(uint32_t address) const { return impl_->tag_of(address); }

host::Status Machine::write(uint32_t address, std::span<const uint8_t> bytes) {
  // Data within one region: a copy into the memory behind it.
  const Region* r = nullptr;
  if (uint8_t* memory = impl_->memory_within(address, bytes.size(), &r)) {
    if (!(r->perms & kExec)) {
      if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
      return host::Ok{};
    }
  }
  HOST_TRY(impl_->check_span(address, bytes.size(), "guest write"));
  // Region by region: data is copied into the host memory behind it; code
  // goes through the engine, which drops translations of what it overwrites.
  host::Status status = host::Ok{};
  impl_->for_each_piece(address, bytes.size(), [&](const Region& r, uint64_t at, size_t n) {
    const uint8_t* from = bytes.data() + (at - address);
    if (!(r.perms & kExec)) {
      std::memcpy(impl_->backing.at(r.base).get() + (at - r.base), from, n);
      return true;
    }
    uc_err err = uc_mem_write(impl_->uc, at, from, n);
    if (err != UC_ERR_OK) {
      status = host::make_error("guest write at " + host::hex(at) + ": " + uc_message(err));
      return false;
    }
    // Unicorn 2.0.1 keeps running what it translated before the write.
    if (impl_->has_run) impl_->forget_code(at, at + n);
    return true;
  });
  return status;
}

host::Status Machine::read(uint32_t address, std::span<uint8_t> bytes) const {
  if (const uint8_t* memory = impl_->memory_within(address, bytes.size())) {
    if (!bytes.empty()) std::memcpy(bytes.data(), memory, bytes.size());
    return host::Ok{};
  }
  HOST_TRY(impl_->check_span(address, bytes.size(), "guest read"));
  impl_->for_each_piece(address, bytes.size(), [&](const Region& r, uint64_t at, size_t n) {
    std::memcpy(bytes.data() + (at - address), impl_->backing.at(r.base).get() + (at - r.base), n);
    return true;
  });
  return host::Ok{};
}

host::Result<uint32_t> Machine::read_u32(uint32_t address) const {
  uint8_t b[4];
  HOST_TRY(read(address, b));
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

host::Status Machine::write_u32(uint32_t address, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return write(address, b);
}

host::Result<double> Machine::read_f64(uint32_t address) const {
  uint8_t b[8];
  HOST_TRY(read(address, b));
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  return std::bit_cast<double>(bits);
}

host::Status Machine::write_f64(uint32_t address, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  return write(address, b);
}

host::Result<float> Machine::read_f32(uint32_t address) const {
  HOST_TRY_ASSIGN(bits, read_u32(address));
  return std::bit_cast<float>(bits);
}

host::Result<std::string> Machine::read_cstring(uint32_t address, uint32_t max_length) const {
  const uint64_t wanted = uint64_t{max_length} + 1;
  // Most strings end inside the region they start in.
  const Region* r = nullptr;
  if (const uint8_t* first = impl_->memory_within(address, 1, &r)) {
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(wanted, uint64_t{r->base} + r->size - address));
    if (const void* nul = std::memchr(first, 0, room))
      return std::string(reinterpret_cast<const char*>(first), static_cast<const uint8_t*>(nul) - first);
  }
  const uint64_t available = std::min(wanted, impl_->mapped_run(address));
  // Region by region through the memory behind them, up to the NUL.
  std::string text;
  bool terminated = false;
  impl_->for_each_piece(address, available, [&](const Region& r, uint64_t at, size_t n) {
    const char* bytes =
        reinterpret_cast<const char*>(impl_->backing.at(r.base).get() + (at - r.base));
    const void* nul = std::memchr(bytes, 0, n);
    text.append(bytes, nul ? static_cast<const char*>(nul) : bytes + n);
    terminated = nul != nullptr;
    return !terminated;
  });
  if (terminated) return text;
  if (available < wanted) {
    return host::make_error("string at " + host::hex(address) + " runs into unmapped address " +
                            host::hex(uint64_t{address} + available) + " before its NUL");
  }
  return host::make_error("string at " + host::hex(address) + " has no NUL within " +
                          std::to_string(wanted) + " bytes");
}

void Machine::count_instructions_in(uint32_t base, uint32_t size) { impl_->add_counted(base, size); }

host::Result<uint32_t> Machine::add_host_function(std::string name, uint16_t arg_bytes,
                                                  HostFunction fn) {
  Impl& s = *impl_;
  if (!fn) return host::make_error("host function " + name + " has no handler");
  if (s.stub_page == 0 || s.stub_page_used + kStubSize > kPageSize) {
    HOST_TRY_ASSIGN(page, s.allocate(kPageSize, kRead | kExec, "host stubs"));
    s.stub_page = page;
    s.stub_page_used = 0;
    s.add_counted(page, kPageSize);
  }
  const uint32_t address = s.stub_page + s.stub_page_used;
  // int3; then "ret imm16" for a callee that pops, plain "ret" otherwise.
  std::vector<uint8_t> stub = {0xCC};
  if (arg_bytes != 0) {
    stub.insert(stub.end(), {0xC2, static_cast<uint8_t>(arg_bytes),
                             static_cast<uint8_t>(arg_bytes >> 8)});
  } else {
    stub.push_back(0xC3);
  }
  HOST_TRY(write(address, stub));
  if (s.has_run) s.forget_code(address, address + kStubSize);
  s.stub_page_used += kStubSize;
  s.stubs.push_back({address, std::move(name), arg_bytes, std::move(fn)});
  return address;
}

host::Result<CallResult> Machine::call(uint32_t address, std::span<const uint32_t> args,
                                       Returns returns, const std::string& activity,
                                       uint64_t budget) {
  return call(address, args, returns, LazyActivity([&activity] { return activity; }), budget);
}

host::Result<CallResult> Machine::call(uint32_t address, std::span<const uint32_t> args,
                                       Returns returns, LazyActivity activity, uint64_t budget) {
  Impl& s = *impl_;
  if (s.running) {
    return host::make_error("guest call to " + host::hex(address) + " (" + activity.text() +
                            ") from inside a host function: nested guest calls are not supported");
  }
  constexpr uint32_t kMaxArgs = (kStackSize / 4) / 2;
  if (args.size() > kMaxArgs) {
    return host::make_error("guest call to " + host::hex(address) + " with " +
                            std::to_string(args.size()) + " arguments: at most " +
                            std::to_string(kMaxArgs) + " fit the stack");
  }

  s.logged.clear();
  s.logged_args.clear();
  s.host_calls_current = false;
  s.fault.reset();
  s.fault_detail.clear();
  s.activity = &activity;
  struct ForgetActivity {  // it lives only as long as this call
    Impl& s;
    ~ForgetActivity() { s.activity = nullptr; }
  } forget_activity{s};
  s.budget = budget == 0 ? kDefaultBudget : budget;
  s.executed = 0;
  s.have_last_block = false;

  // Stack: arguments, first word lowest, then the return address below them.
  // The stack is data, so the frame is a copy into the memory behind it.
  const uint32_t arg_bytes = static_cast<uint32_t>(args.size() * 4);
  const uint32_t args_at = s.stack_base + kStackSize - kStackHeadroom - arg_bytes;
  const uint32_t entry_esp = args_at - 4;
  uint8_t* frame = s.stack_memory + (entry_esp - s.stack_base);
  std::memcpy(frame, &kReturnSentinel, 4);
  if (!args.empty()) std::memcpy(frame + 4, args.data(), arg_bytes);

  // What the calling convention fixes at a call, in one batch: the stack
  // pointer, the flags (direction clear), an empty x87 stack and the default
  // x87 and SSE controls. The general registers keep what the last call left,
  // as on the real host; a callee may not rely on them. (Each register
  // written costs about a hundred host instructions in Unicorn 2.0.1.)
  {
    uint32_t zero = 0, eflags = kInitialEflags, fpcw = s.fpu_control, fptag = kFpuTagsEmpty,
             mxcsr = kMxcsr, esp = entry_esp;
    int regs[] = {UC_X86_REG_ESP,  UC_X86_REG_EFLAGS, UC_X86_REG_FPCW,
                  UC_X86_REG_FPSW, UC_X86_REG_FPTAG,  UC_X86_REG_MXCSR};
    void* const values[] = {&esp, &eflags, &fpcw, &zero, &fptag, &mxcsr};
    static_assert(std::size(regs) == std::size(values));
    uc_reg_write_batch(s.uc, regs, values, static_cast<int>(std::size(regs)));
  }

  const uint64_t serial = ++s.next_serial;
  s.running = true;
  s.has_run = true;
  s.running_serial.store(serial);
  const uc_err err = uc_emu_start(s.uc, address, kReturnSentinel, 0, 0);
  bool timed_out;
  {
    std::lock_guard lock(s.watchdog_mutex);
    s.running_serial.store(0);
    timed_out = s.timed_out_serial == serial;
  }
  s.running = false;
  s.total += s.executed;

  if (s.fault) return s.fault_error();
  // EIP, ESP, EAX and the x87 control and status; for a double also the x87
  // tags and ST(0); in one batch.
  uint32_t eip = 0, esp_after = 0, eax = 0, fpcw = 0, fpsw = 0, tags = 0;
  uint8_t st0[10] = {};
  {
    int regs[] = {UC_X86_REG_EIP,  UC_X86_REG_ESP,   UC_X86_REG_EAX, UC_X86_REG_FPCW,
                  UC_X86_REG_FPSW, UC_X86_REG_FPTAG, UC_X86_REG_ST0};
    void* values[] = {&eip, &esp_after, &eax, &fpcw, &fpsw, &tags, st0};
    static_assert(std::size(regs) == std::size(values));
    const int count = returns == Returns::kDouble ? static_cast<int>(std::size(regs)) : 5;
    uc_reg_read_batch(s.uc, regs, values, count);
  }
  if (err != UC_ERR_OK) {
    const char* kind = err == UC_ERR_INSN_INVALID ? "instruction" : "emulator";
    s.record_fault(kind, s.fault_eip(), 0, "");
    s.fault_detail = uc_message(err);
    return s.fault_error();
  }
  if (eip != kReturnSentinel) {
    if (timed_out) {
      s.record_fault("timeout", s.fault_eip(), 0, "");
      s.fault_detail = "still running after " + std::to_string(s.time_limit_ms.load()) + " ms";
    } else {
      s.record_fault("stopped", s.fault_eip(), 0, "");
      s.fault_detail = "the emulator stopped before the call returned";
    }
    return s.fault_error();
  }

  const uint32_t expected_esp = entry_esp + 4 + arg_bytes;
  if (esp_after != expected_esp) {
    const int64_t removed = int64_t{esp_after} - (int64_t{entry_esp} + 4);
    s.record_fault("stack", s.return_eip(), esp_after,
                   "callee removed " + std::to_string(removed) + " of " +
                       std::to_string(arg_bytes) + " argument bytes; esp");
    return s.fault_error();
  }

  // The x87 control word is the caller's: a callee that changes it must put
  // it back. And an exception flag left set that the caller's control word
  // unmasks faults in the caller's next x87 instruction (the engine raises
  // no x87 exceptions itself, so this is where such a flag shows).
  fpcw &= 0xFFFF;
  if (fpcw != s.fpu_control) {
    s.record_fault("fpu control", s.return_eip(), 0, "");
    s.fault_detail = "returned with x87 control word " + host::hex(fpcw) + ", called with " +
                     host::hex(s.fpu_control);
    return s.fault_error();
  }
  if (const uint32_t pending = fpsw & ~fpcw & kFpuExceptionBits; pending != 0) {
    s.record_fault("fpu exception", s.return_eip(), 0, "");
    s.fault_detail = "returned with x87 exception flags " + host::hex(pending) +
                     " set that control word " + host::hex(fpcw) + " unmasks";
    return s.fault_error();
  }

  CallResult result;
  result.eax = eax;
  result.instructions = s.executed;
  if (returns == Returns::kDouble) {
    // Exactly one value on the x87 stack: ST(0) (the register TOP names) is
    // tagged and no other is.
    const uint32_t top = (fpsw >> 11) & 7;
    int tagged = 0;
    for (int i = 0; i < 8; ++i) tagged += ((tags >> (2 * i)) & 3) != 3;
    const bool has_value = ((tags >> (2 * top)) & 3) != 3;
    if (!has_value) {
      s.record_fault("fpu stack", s.return_eip(), address, "returned no x87 value; function at");
      return s.fault_error();
    }
    if (tagged > 1) {
      const int left = tagged - 1;
      s.record_fault("fpu stack", s.return_eip(), address,
                     "left " + std::to_string(left) + " extra x87 value" + (left > 1 ? "s" : "") +
                         " behind its result; function at");
      return s.fault_error();
    }
    result.value = store_as_double(st0, fpcw);
  }
  return result;
}

const std::vector<HostFunctionCall>& Machine::host_calls() const {
  return impl_->host_call_log();
}

uint64_t Machine::total_instructions() const { return impl_->total; }

void Machine::set_fpu_control(uint16_t control) { impl_->fpu_control = control; }

uint16_t Machine::fpu_control() const { return static_cast<uint16_t>(impl_->fpu_control); }

void Machine::set_time_limit(uint32_t milliseconds) {
  impl_->time_limit_ms.store(std::max<uint32_t>(milliseconds, 1));
}

}  // namespace guest
