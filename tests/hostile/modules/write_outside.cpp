// Writes a word to unmapped memory outside its image.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) *reinterpret_cast<volatile uint32_t*>(0x20000000) = 1;
  write_ok();
  return value;
}
