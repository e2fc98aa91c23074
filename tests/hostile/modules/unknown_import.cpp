// Imports a kernel32 function, which the host does not provide.
#include "hostile_gauge.h"

extern "C" __attribute__((dllimport)) uint32_t GAUGE_CALL GetTickCount(void);

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) value += GetTickCount();
  write_ok();
  return value;
}
