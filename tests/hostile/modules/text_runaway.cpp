// Keeps writing past its text buffer until something stops it.
#include "hostile_gauge.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) {
    volatile char* text = hostile_text.text_buffer;
    for (unsigned i = 0; i < 0x10000; ++i) text[i] = 'x';
  }
  write_ok();
  return value;
}
