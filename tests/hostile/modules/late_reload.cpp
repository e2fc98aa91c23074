// Hands its result back in the wrong order: stored as a double, exception
// flags cleared, the host's control word restored, and only then loaded
// back onto the x87 stack. On a Pentium that last load of a subnormal raises
// the denormal flag (of a signalling NaN, the invalid flag) under the host's
// word, which may unmask it: the host's next x87 instruction faults.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  uint16_t host_control;
  const uint16_t own_control = 0x027F;
  __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(host_control) : "m"(own_control) : "memory");
  write_ok();
  double result = value;
  __asm__ volatile("fnclex\n\tfldcw %1" : "+m"(result) : "m"(host_control) : "memory");
  return result;  // loaded here, under the host's word
}
