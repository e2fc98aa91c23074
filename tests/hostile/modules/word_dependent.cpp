// Computes its result under whatever x87 control word the host left, without
// setting its own: a third of the value comes back rounded to 24 bits under
// a single-precision word and to 53 under Windows' default, so the same input
// gives other result bits on another host.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  write_ok();
  volatile double third = value;
  return third / 3.0;
}
