// Calls slot 30 of the host's services table, which no gauge uses and the
// stand-in host does not serve.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  typedef uint32_t(GAUGE_CALL * Service)(void*);
  if (value == kTrigger) reinterpret_cast<Service>(host_services()[30])(&hostile_plate);
  write_ok();
  return value;
}
