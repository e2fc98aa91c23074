// Writes six characters and the NUL into a box of two.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) {
    volatile char* text = hostile_text.text_buffer;
    const char long_text[] = "toolong";
    for (unsigned i = 0; i < sizeof long_text; ++i) text[i] = long_text[i];
    return value;
  }
  write_ok();
  return value;
}
