// Calls per second of a trivial stdcall double callback, through
// Machine::call (reset, budget hook, double gate, checks) and through a bare
// uc_emu_start of the same code. Reports figures only.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>


#include "guest/machine.h"

namespace {

constexpr uint32_t kCode = 0x00400000;
// fld qword [esp+4] ; ret 8
const uint8_t kIdentity[] = {0xDD, 0x44, 0x24, 0x04, 0xC2, 0x08, 0x00};

void MachineCall(benchmark::State& state) {
  auto created = guest::Machine::create();
  if (!created.ok()) {
    state.SkipWithError(created.error().message.c_str());
    return;
  }
  auto& m = *created.value();
  if (!m.map(kCode, 0x1000, guest::kRead | guest::kExec, "code").ok() ||
      !m.write(kCode, kIdentity).ok() || !m.count_instructions_in(kCode, 0x1000).ok()) {
    state.SkipWithError("mapping the code failed");
    return;
  }
  const auto args = guest::double_args(0.5);
  for (auto _ : state) {
    auto r = m.call(kCode, args, guest::Returns::kDouble, "benchmark");
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MachineCall);

// The same callee with nothing around it: write the frame, clear the x87
// stack, start, stop at the return address. No hooks, no result read.
void BareEmuStart(benchmark::State& state) {
  constexpr uint32_t kStack = 0x00100000, kStackSize = 0x10000, kSentinel = 0x00010000;
  uc_engine* uc = nullptr;
  if (const uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc); err != UC_ERR_OK) {
    state.SkipWithError(uc_strerror(err));
    return;
  }
  const auto args = guest::double_args(0.5);
  const uint32_t frame[3] = {kSentinel, args[0], args[1]};
  const uint32_t esp = kStack + kStackSize - 16 - sizeof frame;
  const uint32_t fpcw = guest::kDefaultFpuControl, fpsw = 0, fptag = 0xFFFF;
  const uc_err setup[] = {
      uc_mem_map(uc, kCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC),
      uc_mem_map(uc, kStack, kStackSize, UC_PROT_READ | UC_PROT_WRITE),
      uc_mem_map(uc, kSentinel, 0x1000, UC_PROT_READ | UC_PROT_EXEC),
      uc_mem_write(uc, kCode, kIdentity, sizeof kIdentity),
      uc_reg_write(uc, UC_X86_REG_FPCW, &fpcw),
  };
  for (const uc_err err : setup) {
    if (err != UC_ERR_OK) {
      state.SkipWithError(uc_strerror(err));
      uc_close(uc);
      return;
    }
  }
  for (auto _ : state) {
    uc_err err = uc_mem_write(uc, esp, frame, sizeof frame);
    if (err == UC_ERR_OK) err = uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    if (err == UC_ERR_OK) err = uc_reg_write(uc, UC_X86_REG_FPSW, &fpsw);
    if (err == UC_ERR_OK) err = uc_reg_write(uc, UC_X86_REG_FPTAG, &fptag);
    if (err == UC_ERR_OK) err = uc_emu_start(uc, kCode, kSentinel, 0, 0);
    if (err != UC_ERR_OK) {
      state.SkipWithError(uc_strerror(err));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  uc_close(uc);
}
BENCHMARK(BareEmuStart);

}  // namespace

BENCHMARK_MAIN();
