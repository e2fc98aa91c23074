// Adds its value to itself with an SSE2 instruction on the trigger, as a
// module built for a later processor would: the host's own machines have no
// SSE2, so the first such instruction is an invalid-instruction fault there.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) {
    // movsd xmm0, [value] ; addsd xmm0, xmm0 ; movsd [value], xmm0
    __asm__ volatile(".byte 0xF2, 0x0F, 0x10, 0x00\n\t"
                     ".byte 0xF2, 0x0F, 0x58, 0xC0\n\t"
                     ".byte 0xF2, 0x0F, 0x11, 0x00"
                     :
                     : "a"(&value)
                     : "memory");
  }
  write_ok();
  return value;
}
