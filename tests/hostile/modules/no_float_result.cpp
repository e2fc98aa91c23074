// The text callback returns a 32-bit word in EAX instead of a double on the
// x87 stack, on every call. It takes the decorated name the record refers to.
#include "hostile_gauge.h"

extern "C" uint32_t GAUGE_CALL WordText(double value) asm("_HostileText@8");

extern "C" uint32_t GAUGE_CALL WordText(double /*value*/) {
  write_ok();
  return 1;
}
