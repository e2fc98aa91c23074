// Calls an address where nothing is mapped.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  typedef void (*Nowhere)(void);
  if (value == kTrigger) reinterpret_cast<Nowhere>(0x30000000)();
  write_ok();
  return value;
}
