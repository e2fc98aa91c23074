// One call into module code with everything the calling convention
// promises observed: the stack pointer after the call, the callee-saved
// registers, the x87 stack depth and control word, and ST(0) when the call
// returns a double.
#pragma once

#include <stdint.h>

extern "C" {

#pragma pack(push, 4)
struct Probe {
  // In
  uint32_t function;    // 0: address to call
  uint32_t arg_count;   // 4: words pushed, last first
  uint32_t args[4];     // 8
  uint32_t reserved;    // 24
  uint16_t control_in;  // 28: x87 control word loaded before the call
  uint16_t pad0;        // 30
  // Out
  uint32_t eax;                 // 32
  uint32_t esp_before;          // 36: ESP at the call, the arguments pushed
  uint32_t esp_after;           // 40: ESP on return
  uint32_t ebx, esi, edi, ebp;  // 44, 48, 52, 56: as the callee left them
  uint16_t status_before;       // 60: x87 status word before the call
  uint16_t status_after;        // 62
  uint16_t control_after;       // 64: x87 control word on return
  uint16_t pad1;                // 66
  double st0;                   // 68: ST(0) stored as a double, when one value was left
  uint32_t popped;              // 76: 1 when ST(0) was stored
};
#pragma pack(pop)

// The values the callee finds in EBX, ESI, EDI and EBP, and must leave there.
inline constexpr uint32_t kProbeEbx = 0xB0B0B0B0;
inline constexpr uint32_t kProbeEsi = 0x51515151;
inline constexpr uint32_t kProbeEdi = 0xD1D1D1D1;
inline constexpr uint32_t kProbeEbp = 0xEBEBEBEB;

// Calls probe->function with an empty x87 stack and probe->control_in in the
// control word. When the callee leaves exactly one more value on the x87
// stack, ST(0) is stored to probe->st0 under the rounding control the callee
// left (as the host's "fstp qword" would). The caller's stack, x87 state and
// registers are put back whatever the callee did.
void probe_call(Probe* probe);

}  // extern "C"
