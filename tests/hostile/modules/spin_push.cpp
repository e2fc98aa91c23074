// Never returns, for any value: pushes until the stack runs out.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double) {
  asm volatile("1: push %%eax\n\tjmp 1b" ::: "memory");
  __builtin_unreachable();
}
