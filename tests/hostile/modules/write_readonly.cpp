// Writes into its own read-only data: the gauge's name.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) *const_cast<volatile char*>(gauge_header.name) = 'H';
  write_ok();
  return value;
}
