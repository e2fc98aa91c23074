// Reads a word from unmapped memory outside its image.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) value += *reinterpret_cast<volatile uint32_t*>(0x20000000);
  write_ok();
  return value;
}
