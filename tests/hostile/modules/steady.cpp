// Nothing wrong: the control the broken modules are measured against.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  write_ok();
  return value;
}
