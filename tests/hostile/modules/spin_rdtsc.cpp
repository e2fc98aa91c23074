// Never returns, for any value: reads the time-stamp counter for ever.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double) {
  asm volatile("1: rdtsc\n\tjmp 1b" ::: "eax", "edx");
  __builtin_unreachable();
}
