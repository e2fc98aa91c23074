// Never returns.
#include "hostile_gauge.h"

// Spins only on the trigger; other values come back after write_ok().
extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger)
    for (;;) asm volatile("");
  write_ok();
  return value;
}
