// The plate lists itself among its children: a tree that never ends.
#define HOSTILE_EXTRA_CHILD &hostile_plate,
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  write_ok();
  return value;
}
