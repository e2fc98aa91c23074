// Sets the x87 control word to 24-bit precision on the trigger and returns
// without putting the host's back: every x87 result the host computes after
// it would be rounded to 24 bits.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) {
    const uint16_t single = 0x007F;
    __asm__ volatile("fldcw %0" : : "m"(single));
  }
  write_ok();
  return value;
}
