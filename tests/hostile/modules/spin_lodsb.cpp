// Does not return, for any value: a rep lodsb over four gigabytes from the
// text record onward, until it reads past what is mapped.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double) {
  asm volatile("cld\n\tmov $-1, %%ecx\n\trep lodsb" : : "S"(&hostile_text) : "eax", "ecx", "memory");
  for (;;) asm volatile("");
}
