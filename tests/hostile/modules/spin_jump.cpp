// Never returns, for any value: a jump to itself.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double) {
  asm volatile("1: jmp 1b");
  __builtin_unreachable();
}
