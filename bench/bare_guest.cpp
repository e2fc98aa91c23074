/*
 * Copies a machine's mapped memory into a separate Unicorn engine and runs single calls there.
 * copy_of does the whole setup: regions first, then a free sentinel page, the floating-point
 * control words and the hooks. call builds its stack frame from the stack top and the sentinel
 * that copy_of found, while the hook callbacks add to counters on the same object. The instruction
 * total and the per-address counts restart with each call, so read them before the next one.
 */
#include "bare_guest.h"

#include <algorithm>
#include <vector>

namespace bench {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStackHeadroom = 16;  // as the machine leaves above the arguments

// Half-open ranges, compared in 64 bits so that a region ending at 4 GiB does not wrap to 0.
// Touching is not overlapping: 0x1F000 to 0x21000 is clear of a region that ends at 0x1F000.
bool overlaps(const std::vector<guest::Region>& regions, uint64_t base, uint64_t size) {
  for (const guest::Region& r : regions)
    if (base < uint64_t{r.base} + r.size && r.base < base + size) return true;
  return false;
}

}  // namespace

common::Result<std::unique_ptr<BareGuest>> BareGuest::copy_of(const guest::Machine& machine,
                                                            Hook hook_kind) {
  std::unique_ptr<BareGuest> bare(new BareGuest());
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &bare->uc_) != UC_ERR_OK) {
    // The destructor closes whatever uc_ holds, so it must be null when no engine was opened; the
    // later error returns leave the closing to it.
    bare->uc_ = nullptr;
    return common::make_error("bare guest: uc_open failed");
  }
  uc_engine* uc = bare->uc_;
  std::vector<uint8_t> bytes;
  for (const guest::Region& r : machine.regions()) {
    bytes.resize(r.size);
    HOST_TRY(machine.read(r.base, bytes));
    if (uc_mem_map(uc, r.base, r.size, r.perms) != UC_ERR_OK ||
        uc_mem_write(uc, r.base, bytes.data(), bytes.size()) != UC_ERR_OK)
      return common::make_error("bare guest: copying region \"" + r.tag + "\"");
    if (r.tag == "stack") bare->stack_top_ = r.base + r.size;
  }
  if (bare->stack_top_ == 0) return common::make_error("bare guest: the machine has no stack");

  // The sentinel page, with an unmapped page below it as the machine keeps
  // its own (Unicorn flushes its translations when the end address of a run
  // has mapped memory just below it).
  for (uint32_t page = 0x00020000; page < 0x00100000; page += 0x10000) {
    if (overlaps(machine.regions(), page - kPage, 2 * kPage)) continue;
    if (uc_mem_map(uc, page, kPage, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK) break;
    const uint8_t int3 = 0xCC;
    uc_mem_write(uc, page, &int3, 1);
    bare->sentinel_ = page;
    break;
  }
  if (bare->sentinel_ == 0) return common::make_error("bare guest: no room for a sentinel page");

  // x87 and SSE state as the machine sets it: 53-bit precision, round to
  // nearest, exceptions masked.
  const uint32_t fpcw = 0x027F, mxcsr = 0x1F80;
  uc_reg_write(uc, UC_X86_REG_FPCW, &fpcw);
  uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);

  uc_hook hook;
  auto ignore_interrupt = +[](uc_engine*, uint32_t, void*) {};
  if (uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(ignore_interrupt), nullptr, 1,
                  0) != UC_ERR_OK)
    return common::make_error("bare guest: adding the interrupt hook");
  if (hook_kind != Hook::kNone) {
    const bool trace = hook_kind == Hook::kTrace;
    auto* callback = trace ? &BareGuest::on_code : &BareGuest::on_count;
    // A begin of 1 above an end of 0 makes a hook cover every address. The callback gets the
    // object's own address, which stays the same when the unique_ptr is moved out.
    if (uc_hook_add(uc, &hook, trace ? UC_HOOK_CODE : UC_HOOK_BLOCK,
                    reinterpret_cast<void*>(callback), bare.get(), 1, 0) != UC_ERR_OK)
      return common::make_error("bare guest: adding the code hook");
  }
  return bare;
}

BareGuest::~BareGuest() {
  if (uc_) uc_close(uc_);
}

void BareGuest::on_code(uc_engine*, uint64_t address, uint32_t, void* data) {
  auto& self = *static_cast<BareGuest*>(data);
  if (address == self.sentinel_) return;
  ++self.traced_;
  ++self.runs_[static_cast<uint32_t>(address)];
}

void BareGuest::on_count(uc_engine* uc, uint64_t address, uint32_t, void* data) {
  auto& self = *static_cast<BareGuest*>(data);
  const uint32_t at = static_cast<uint32_t>(address);
  // A block's instruction count is asked for on its first entry only and kept across calls; 1
  // stands in when the engine gives none.
  auto [it, added] = self.block_instructions_.try_emplace(at, 1);
  if (added) {
    uc_tb tb{};
    if (uc_ctl_request_cache(uc, address, &tb) == UC_ERR_OK && tb.icount > 0)
      it->second = tb.icount;
  }
  self.traced_ += it->second;
  self.last_address_ = at;
}

uint64_t BareGuest::most_runs_of_one_address() const {
  uint64_t most = 0;
  for (const auto& [address, count] : runs_) most = std::max<uint64_t>(most, count);
  return most;
}

bool BareGuest::call(uint32_t address, std::span<const uint32_t> args) {
  traced_ = 0;
  runs_.clear();
  uint32_t frame[16];
  if (args.size() + 1 > std::size(frame)) return false;
  frame[0] = sentinel_;
  std::copy(args.begin(), args.end(), frame + 1);
  const uint32_t bytes = static_cast<uint32_t>(4 * (args.size() + 1));
  // The return address lies at esp and the arguments above it: two arguments make 12 bytes, so esp
  // is the stack top less 28.
  const uint32_t esp = stack_top_ - kStackHeadroom - bytes;
  const uint32_t fpsw = 0, fptag = 0xFFFF;  // empty x87 stack: the last result is gone
  uc_mem_write(uc_, esp, frame, bytes);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc_, UC_X86_REG_FPSW, &fpsw);
  uc_reg_write(uc_, UC_X86_REG_FPTAG, &fptag);
  if (uc_emu_start(uc_, address, sentinel_, 0, 0) != UC_ERR_OK) return false;
  uint32_t eip = 0;
  // An OK status does not tell where the run stopped, so the instruction pointer decides.
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  return eip == sentinel_;
}

}  // namespace bench
