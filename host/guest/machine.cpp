// The guest machine's setup and its memory and host-function interface; the
// parts are in memory.*, block_counts.*, host_stubs.*, watchdog.*, the
// engine's hooks in hooks.cpp and the call protocol in call.cpp.
#include "guest/machine.h"

#include <algorithm>
#include <bit>

#include "guest/machine_impl.h"

namespace guest {

// Members are destroyed only after this body ends, so without the explicit reset the watchdog
// would outlive the engine it refers to. uc is null when open() never got an engine.
Machine::Impl::~Impl() {
  watchdog.reset();  // its thread may stop the engine until it is joined
  // Nothing is left to report to: the engine goes whatever uc_close says.
  if (uc) uc_close(uc);
}

// Builds the parts in the order they depend on each other: the engine first, then the memory on
// top of it, the block counts on top of both, and the regions and hooks last. A failure part way
// returns at once and leaves the cleanup to the destructor.
common::Status Machine::Impl::open() {
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  if (err != UC_ERR_OK) {
    // Keeps the destructor from closing a handle that uc_open never delivered.
    uc = nullptr;
    return common::make_error(engine_error("starting the x86 emulator", err));
  }
  memory.emplace(uc);
  HOST_TRY_ASSIGN(pentium, PentiumCheck::create());
  blocks.emplace(uc, *memory, std::move(pentium));

  // The sentinel's fixed address lies below kAllocateFloor, where the stack and stub pages are
  // searched for from, so allocate() does not compete for it.
  HOST_TRY(memory->map(kReturnSentinel, kPageSize, kRead | kExec, "return sentinel"));
  const uint8_t sentinel[] = {0xCC};  // int3, never executed: the run ends first
  HOST_TRY(write(kReturnSentinel, sentinel));

  HOST_TRY_ASSIGN(stack, memory->allocate(kAllocateFloor, kStackSize, kRead | kWrite, "stack"));
  stack_base = stack;
  stack_memory = memory->memory_of(stack);

  struct HookEntry {
    int type;
    void* callback;
    uint64_t begin, end;
  };
  // Unicorn takes a range whose begin is above its end (1, 0) as "every address", so these two
  // hooks are not tied to any region.
  const HookEntry global_hooks[] = {
      {UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), 1, 0},
      {UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid_memory), 1, 0},
  };
  for (const HookEntry& entry : global_hooks) {
    uc_hook hook;
    err = uc_hook_add(uc, &hook, entry.type, entry.callback, this, entry.begin, entry.end);
    if (err != UC_ERR_OK) return common::make_error(engine_error("adding an emulator hook", err));
    hooks.push_back(hook);
  }
  watchdog.emplace(uc);
  return common::Ok{};
}

common::Status Machine::Impl::add_counted(uint32_t base, uint32_t size) {
  // An empty range must not reach the hook: its inclusive end would fall below its begin, which
  // Unicorn reads as the whole address space.
  if (size == 0) return common::Ok{};
  // The sum is taken in 64 bits because a range near the top would wrap in 32: base 0xFFFFF000
  // with size 0x2000 gives 0x100001000, which is then cut to the end of the address space, not
  // 0x1000.
  const uint64_t end = std::min(uint64_t{base} + size, kAddressSpaceEnd);
  uc_hook hook;
  const uc_err err = uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block),
                                 this, base, end - 1);
  if (err != UC_ERR_OK) {
    return common::make_error(
        engine_error("counting instructions in " + common::hex(base) + "+" + common::hex(size), err));
  }
  hooks.push_back(hook);
  // Tracked only once the hook is in place, so a range the engine refused is not taken for a
  // counted one.
  blocks->track(base, static_cast<uint32_t>(end - base));
  // Blocks translated before the hook existed do not call it.
  if (has_run) HOST_TRY(forget_code(base, end));
  return common::Ok{};
}

// The range limits only what the engine drops; the block counts are forgotten without regard to
// it. The bounds are 64-bit so that end can lie just past the last guest address.
common::Status Machine::Impl::forget_code(uint64_t begin, uint64_t end) {
  blocks->forget();
  const uc_err err = uc_ctl_remove_cache(uc, begin, end);
  if (err != UC_ERR_OK) {
    return common::make_error(engine_error(
        "dropping the translations of " + common::hex(begin) + ".." + common::hex(end), err));
  }
  return common::Ok{};
}

common::Status Machine::Impl::write(uint32_t address, std::span<const uint8_t> bytes) {
  bool touched_code = false;
  HOST_TRY(memory->write(address, bytes, touched_code));
  // Before the first run the engine has translated nothing, so writes made during setup need no
  // invalidation.
  if (!has_run) return common::Ok{};
  // Unicorn 2.0.1 keeps running what it translated before the write.
  if (touched_code) HOST_TRY(forget_code(address, uint64_t{address} + bytes.size()));
  // An x87 load of a constant written here was judged to need no watch.
  for (uint32_t load : blocks->unsettle(address, bytes.size()))
    HOST_TRY(forget_code(load, uint64_t{load} + 1));
  return common::Ok{};
}

// --- HostCall ----------------------------------------------------------------

common::Result<uint32_t> HostCall::arg(uint32_t index) const {
  // Noted before any check, so an argument whose read fails still counts as looked at. The maximum
  // makes the order irrelevant: arg(2) followed by arg(0) leaves 3.
  args_seen = std::max(args_seen, index + 1);
  // The first 4 skips the return address: with esp at 0x1000, arg(0) is read at 0x1004 and arg(1)
  // at 0x1008. In 64 bits a huge index cannot wrap round to a low address.
  const uint64_t address = uint64_t{esp} + 4 + 4 * uint64_t{index};
  if (address + 4 > kAddressSpaceEnd) {
    return common::make_error("argument " + std::to_string(index) + " at esp " + common::hex(esp) +
                            " lies past the end of the address space");
  }
  auto word = machine.read_u32(static_cast<uint32_t>(address));
  if (!word) return word.error().within("argument " + std::to_string(index));
  return word;
}

// --- Machine -----------------------------------------------------------------

Machine::Machine() : impl_(std::make_unique<Impl>(*this)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
Machine::~Machine() = default;

// Construction cannot report an error, so the work that can fail is in open(). If that fails, m
// goes out of scope and takes the half-built machine with it.
common::Result<std::unique_ptr<Machine>> Machine::create() {
  std::unique_ptr<Machine> m(new Machine());
  HOST_TRY(m->impl_->open());
  return m;
}

common::Status Machine::map(uint32_t base, uint32_t size, uint32_t perms, std::string tag) {
  return impl_->memory->map(base, size, perms, std::move(tag));
}

common::Result<uint32_t> Machine::allocate(uint32_t size, uint32_t perms, std::string tag) {
  return impl_->memory->allocate(kAllocateFloor, size, perms, std::move(tag));
}

const std::vector<Region>& Machine::regions() const { return impl_->memory->regions(); }

std::string Machine::region_of(uint32_t address) const { return impl_->memory->tag_of(address); }

// The one entry point that notes host writes to watched ranges, armed or not; write_u32 and
// write_f64 come through here too. The note is taken before the write, so it does not depend on
// the write succeeding. The machine's own writes use Impl::write and skip it.
common::Status Machine::write(uint32_t address, std::span<const uint8_t> bytes) {
  if (impl_->in_host_function && !impl_->watched.empty())
    impl_->note_host_write(address, static_cast<uint32_t>(bytes.size()));
  return impl_->write(address, bytes);
}

common::Status Machine::watch_writes(uint32_t base, uint32_t size) {
  Impl& s = *impl_;
  if (size == 0) return common::Ok{};
  const uint64_t end = std::min(uint64_t{base} + size, kAddressSpaceEnd);
  s.watched.push_back({base, static_cast<uint32_t>(end - base)});
  // Having hooks is what marks the watch as armed; arm_watch then rebuilds the hooks of all
  // ranges, the new one included.
  if (!s.watch_hooks.empty()) return s.arm_watch(true);  // armed: this range too
  return common::Ok{};
}

common::Status Machine::arm_write_watch(bool armed) { return impl_->arm_watch(armed); }

// Removes the old hooks before adding any, so arming twice does not leave two hooks on a range.
// Ranges stay in watched when disarmed, ready for the next arming.
common::Status Machine::Impl::arm_watch(bool armed) {
  for (uc_hook hook : watch_hooks) uc_hook_del(uc, hook);
  watch_hooks.clear();
  if (armed) {
    for (const ByteRun& run : watched) {
      uc_hook hook;
      const uc_err err =
          uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_watched_write),
                      this, run.address, uint64_t{run.address} + run.size - 1);
      if (err != UC_ERR_OK) {
        return common::make_error(engine_error(
            "watching writes to " + common::hex(run.address) + "+" + common::hex(run.size), err));
      }
      watch_hooks.push_back(hook);
    }
  }
  // The engine decides at translation whether loads and stores take the
  // hooks' slow path: translate everything anew.
  blocks->forget();
  if (const uc_err err = uc_ctl(uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)); err != UC_ERR_OK)
    return common::make_error(engine_error("dropping the translations", err));
  return common::Ok{};
}

std::optional<Machine::WatchedWrite> Machine::watched_write() const { return impl_->watched_write; }

// The caller must have set fault.eip; without a source callback fault.source is left as it was.
void Machine::describe_place(common::GuestFault& fault) const {
  fault.instruction = impl_->instruction_at(fault.eip);
  if (impl_->fault_source) fault.source = impl_->fault_source(fault.eip);
}

common::Status Machine::read(uint32_t address, std::span<uint8_t> bytes) const {
  return impl_->memory->read(address, bytes);
}

common::Result<uint32_t> Machine::read_u32(uint32_t address) const {
  uint8_t b[4];
  HOST_TRY(read(address, b));
  // Assembled byte by byte, lowest address first, so the result does not depend on the host's byte
  // order: 78 56 34 12 reads as 0x12345678.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

common::Status Machine::write_u32(uint32_t address, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return write(address, b);
}

common::Result<double> Machine::read_f64(uint32_t address) const {
  uint8_t b[8];
  HOST_TRY(read(address, b));
  uint64_t bits = 0;
  // Runs from the highest byte down, since each step shifts the earlier bytes up: 1.0 is stored as
  // six zero bytes, F0, 3F and gives 0x3FF0000000000000.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  return std::bit_cast<double>(bits);
}

common::Status Machine::write_f64(uint32_t address, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  return write(address, b);
}

common::Result<float> Machine::read_f32(uint32_t address) const {
  HOST_TRY_ASSIGN(bits, read_u32(address));
  return std::bit_cast<float>(bits);
}

common::Result<std::string> Machine::read_cstring(uint32_t address, uint32_t max_length) const {
  return impl_->memory->read_cstring(address, max_length);
}

common::Status Machine::count_instructions_in(uint32_t base, uint32_t size) {
  return impl_->add_counted(base, size);
}

common::Result<uint32_t> Machine::add_host_function(std::string name, uint16_t arg_bytes,
                                                  HostFunction fn) {
  Impl& s = *impl_;
  // Refused here, because calling an empty std::function later would throw in the middle of a
  // guest call.
  if (!fn) return common::make_error("host function " + name + " has no handler");
  // True before the first stub and again whenever the current page is full.
  if (!s.stubs.next_address()) {
    HOST_TRY_ASSIGN(page, allocate(kPageSize, kRead | kExec, "host stubs"));
    s.stubs.start_page(page);
    // Stub pages are counted like module code, so the stubs' own instructions go against the
    // call's budget.
    HOST_TRY(s.add_counted(page, kPageSize));
  }
  const uint32_t address = *s.stubs.next_address();
  // Written before add(), which is what moves next_address() on: if the write fails, no stub is
  // registered and the slot stays free.
  HOST_TRY(s.write(address, HostStubs::code(arg_bytes)));
  s.stubs.add(std::move(name), arg_bytes, std::move(fn));
  return address;
}

std::vector<ByteRun> Machine::executed() const { return impl_->blocks->executed(); }

const std::vector<HostFunctionCall>& Machine::host_calls() const { return impl_->stubs.calls(); }

void Machine::set_after_call(std::function<void()> after) { impl_->after_call = std::move(after); }

void Machine::set_fault_source(std::function<std::string(uint32_t eip)> source) {
  impl_->fault_source = std::move(source);
}

size_t Machine::host_call_count() const { return impl_->stubs.logged_count(); }

LoggedHostCall Machine::logged_host_call(size_t index) const { return impl_->stubs.logged(index); }

uint64_t Machine::total_instructions() const { return impl_->total; }

void Machine::set_fpu_control(uint16_t control) { impl_->fpu_control = control; }

// The cast loses nothing: the wider field is only ever set from a 16-bit value.
uint16_t Machine::fpu_control() const { return static_cast<uint16_t>(impl_->fpu_control); }

void Machine::set_time_limit(uint32_t milliseconds) {
  // A limit of 0 becomes 1 ms and does not switch the limit off.
  impl_->watchdog->set_limit(std::max<uint32_t>(milliseconds, 1));
}

}  // namespace guest
