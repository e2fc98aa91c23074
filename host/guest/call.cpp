// The call protocol: a stdcall frame on the guest stack, the registers the
// calling convention fixes, one run of the engine up to the return sentinel,
// and the checks on what the callee left (stack pointer, x87 control word,
// exception flags and register stack).
#include <cfenv>
#include <cstring>
#include <limits>

#include "guest/machine_impl.h"

namespace guest {

namespace {

constexpr uint32_t kStackHeadroom = 16;  // unused words above the first argument

// x87 and SSE state at the start of every call: the control word the caller
// chose, empty register stack, SSE exceptions masked.
constexpr uint32_t kFpuExceptionBits = 0x3F;
constexpr uint32_t kFpuTagsEmpty = 0xFFFF;
constexpr uint32_t kMxcsr = 0x1F80;
constexpr uint32_t kInitialEflags = 0x00000002;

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

}  // namespace

uint32_t Machine::Impl::return_eip() const {
  if (!have_last_block) return kReturnSentinel;
  return return_in_block(memory->within(last_block, last_block_size), last_block,
                         last_block_size);
}

common::Result<CallResult> Machine::call(uint32_t address, std::span<const uint32_t> args,
                                       Returns returns, const std::string& activity,
                                       uint64_t budget) {
  return call(address, args, returns, LazyActivity([&activity] { return activity; }), budget);
}

common::Result<CallResult> Machine::call(uint32_t address, std::span<const uint32_t> args,
                                       Returns returns, LazyActivity activity, uint64_t budget) {
  Impl& s = *impl_;
  auto refused = [&](const std::string& why) {
    return common::make_error("guest call to " + common::hex(address) + " (" + activity.text() +
                            "): " + why);
  };
  if (s.running) {
    return common::make_error("guest call to " + common::hex(address) + " (" + activity.text() +
                            ") from inside a host function: nested guest calls are not supported");
  }
  constexpr uint32_t kMaxArgs = (kStackSize / 4) / 2;
  if (args.size() > kMaxArgs) {
    return common::make_error("guest call to " + common::hex(address) + " with " +
                            std::to_string(args.size()) + " arguments: at most " +
                            std::to_string(kMaxArgs) + " fit the stack");
  }

  s.stubs.clear_log();
  s.fault.reset();
  s.fault_detail.clear();
  s.watched_write.reset();
  s.activity = &activity;
  struct ForgetActivity {  // it lives only as long as this call
    Impl& s;
    ~ForgetActivity() {
      s.activity = nullptr;
      if (s.after_call) s.after_call();
    }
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
  // The control word is left out when the engine holds it already: the last
  // call returned with it, as every call must.
  {
    uint32_t zero = 0, eflags = kInitialEflags, fpcw = s.fpu_control, fptag = kFpuTagsEmpty,
             mxcsr = kMxcsr, esp = entry_esp;
    int regs[] = {UC_X86_REG_ESP,   UC_X86_REG_EFLAGS, UC_X86_REG_FPSW,
                  UC_X86_REG_FPTAG, UC_X86_REG_MXCSR,  UC_X86_REG_FPCW};
    void* const values[] = {&esp, &eflags, &zero, &fptag, &mxcsr, &fpcw};
    static_assert(std::size(regs) == std::size(values));
    const bool control_held = s.engine_fpcw == s.fpu_control;
    const int count = static_cast<int>(std::size(regs)) - (control_held ? 1 : 0);
    s.engine_fpcw.reset();  // known again once a call returns with it
    const uc_err err = uc_reg_write_batch(s.uc, regs, values, count);
    if (err != UC_ERR_OK) return refused(engine_error("setting the registers", err));
  }

  s.running = true;
  s.has_run = true;
  uc_err err = UC_ERR_OK;
  bool timed_out = false;
  for (uint32_t from = address;;) {
    s.restart = false;
    s.watchdog->start();
    err = uc_emu_start(s.uc, from, kReturnSentinel, 0, 0);
    timed_out = s.watchdog->finish();
    if (err != UC_ERR_OK || s.fault || timed_out || !s.restart) break;
    // Stopped before a block with x87 loads not yet watched: watch them and
    // run that block again, translated anew. Each load is watched once, so
    // this repeats at most once per such block.
    if (auto watched = s.watch_new_loads(); !watched) {
      s.record_fault(FaultKind::kEmulator, s.restart_block, 0, "");
      s.fault_detail = watched.error().message;
      break;
    }
    from = s.restart_block;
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
    const uc_err read = uc_reg_read_batch(s.uc, regs, values, count);
    if (read != UC_ERR_OK) {
      s.engine_fault("reading the registers after the call", read);
      return s.fault_error();
    }
  }
  if (err != UC_ERR_OK) {
    const FaultKind kind =
        err == UC_ERR_INSN_INVALID ? FaultKind::kInstruction : FaultKind::kEmulator;
    s.record_fault(kind, eip, 0, "");
    s.fault_detail = uc_strerror(err);
    return s.fault_error();
  }
  if (eip != kReturnSentinel) {
    if (timed_out) {
      s.record_fault(FaultKind::kTimeout, eip, 0, "");
      s.fault_detail = "still running after " + std::to_string(s.watchdog->limit()) + " ms";
    } else {
      s.record_fault(FaultKind::kStopped, eip, 0, "");
      s.fault_detail = "the emulator stopped before the call returned";
    }
    return s.fault_error();
  }

  const uint32_t expected_esp = entry_esp + 4 + arg_bytes;
  if (esp_after != expected_esp) {
    const int64_t removed = int64_t{esp_after} - (int64_t{entry_esp} + 4);
    s.record_fault(FaultKind::kStack, s.return_eip(), esp_after,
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
    s.record_fault(FaultKind::kFpuControl, s.return_eip(), 0, "");
    s.fault_detail = "returned with x87 control word " + common::hex(fpcw) + ", called with " +
                     common::hex(s.fpu_control);
    return s.fault_error();
  }
  s.engine_fpcw = fpcw;
  if (const uint32_t pending = fpsw & ~fpcw & kFpuExceptionBits; pending != 0) {
    s.record_fault(FaultKind::kFpuException, s.return_eip(), 0, "");
    s.fault_detail = "returned with x87 exception flags " + common::hex(pending) +
                     " set that control word " + common::hex(fpcw) + " unmasks";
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
      s.record_fault(FaultKind::kFpuStack, s.return_eip(), address,
                     "returned no x87 value; function at");
      return s.fault_error();
    }
    if (tagged > 1) {
      const int left = tagged - 1;
      s.record_fault(FaultKind::kFpuStack, s.return_eip(), address,
                     "left " + std::to_string(left) + " extra x87 value" + (left > 1 ? "s" : "") +
                         " behind its result; function at");
      return s.fault_error();
    }
    result.value = store_as_double(st0, fpcw);
  }
  return result;
}

}  // namespace guest
