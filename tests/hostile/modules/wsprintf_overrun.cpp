// Has wsprintfA write five digits and the NUL into a box of two.
#include "hostile_gauge.h"
#include "wsprintf.h"

extern "C" double GAUGE_CALL HostileText(double value) {
  if (value == kTrigger) {
    wsprintfA(hostile_text.text_buffer, "%d", 12345);
    return value;
  }
  write_ok();
  return value;
}
