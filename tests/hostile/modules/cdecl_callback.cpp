// The text callback is built caller-clears (cdecl) while the record declares
// callee-clears: it returns leaving its 8 argument bytes on the stack, on
// every call. It takes the decorated name the record refers to.
#include "hostile_gauge.h"

extern "C" double __attribute__((cdecl)) CdeclText(double value) asm("_HostileText@8");

extern "C" double __attribute__((cdecl)) CdeclText(double value) {
  write_ok();
  return value;
}
