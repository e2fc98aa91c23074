// The x87 guard every value callback runs its floating-point work under.
//
// The host calls a callback with whatever x87 control word it, or a 3D
// driver it loaded, last set: 24-bit precision is common, other rounding
// modes and unmasked exceptions occur. A callback's results must be the same
// IEEE doubles under all of them, so each callback
//   1. saves the host's control word and loads its own (53-bit precision,
//      round to nearest, every exception masked) before it reads an operand,
//   2. computes its result and rounds it to a double in memory,
//   3. loads the result back onto the x87 stack, still under its own word,
//   4. clears the exception flags its work and that load raised (so that the
//      host's mask, once back, finds no pending exception to fault on at its
//      next x87 instruction) and restores the host's control word,
// and returns with the result in ST(0).
//
// The order of 3 and 4 matters on a real Pentium: loading a subnormal double
// sets the denormal-operand flag, and a signalling NaN the invalid flag, so a
// load after the host's word is back would leave a flag pending that the
// host's word may unmask. (Some emulators also round such a load to the
// host's precision control.) Nothing touches the x87 after step 4.
//
// The compiler must not move work across steps 1 and 4. Both are volatile
// asm statements that clobber memory, so no load of a record or a global is
// moved above the first or a store below the second; a double argument is
// loaded by the first asm itself, and the result is an operand in memory of
// the second, so the work on them depends on the asm.
//
// Inside the guard the x87 still keeps the extended exponent range in its
// registers. Where a value must be exactly the double IEEE arithmetic gives
// (a product that may be subnormal, a sum that may overflow), the helpers
// below round it as a double operation would, once.
#pragma once

#include <stdint.h>

#if !defined(__i386__) || defined(__SSE__)
#error "the x87 guard is for the Pentium build: x87 floating point, no SSE"
#endif

// 53-bit precision (PC = 10), round to nearest (RC = 00), the six exception
// masks set, and bit 6, which reads as one. The same with round toward zero
// (RC = 11), for cutting a double to a whole number.
inline constexpr uint16_t kFpuCallbackControl = 0x027F;
inline constexpr uint16_t kFpuTruncateControl = 0x0E7F;
// The same words in memory, where fldcw reads them.
inline const uint16_t fpu_callback_control = kFpuCallbackControl;
inline const uint16_t fpu_truncate_control = kFpuTruncateControl;

// What a callback keeps between entering and leaving the guard: the host's
// control word, in the callback's stack frame.
struct FpuGuard {
  uint16_t host_control;
};

// Step 1, for a callback whose operands are all in records: the record
// reads that follow are ordered after it by the memory clobber.
inline void fpu_enter(FpuGuard& guard) {
  __asm__ volatile("fnstcw %0\n\tfldcw %1"
                   : "=m"(guard.host_control)
                   : "m"(fpu_callback_control)
                   : "memory");
}

// Step 1, for a callback whose operand is its double argument: the same
// asm loads the argument after the new control word, and the callback works
// on what it returns.
inline double fpu_enter(FpuGuard& guard, const double& argument) {
  double loaded;
  __asm__ volatile("fnstcw %0\n\tfldcw %2\n\tfldl %3"
                   : "=m"(guard.host_control), "=t"(loaded)
                   : "m"(fpu_callback_control), "m"(argument)
                   : "memory");
  return loaded;
}

// Steps 2 to 4: the result is a double in memory (the "m" operand makes the
// compiler store it there, rounded), loaded back under the callback's word,
// and only then are the flags cleared and the host's word restored; the
// loaded value is the one the callback returns in ST(0).
inline double fpu_leave(const FpuGuard& guard, double result) {
  double loaded;
  __asm__ volatile("fldl %1\n\tfnclex\n\tfldcw %2"
                   : "=t"(loaded)
                   : "m"(result), "m"(guard.host_control)
                   : "memory");
  return loaded;
}

// x cut toward zero to a whole number; x must lie inside the 32-bit range.
// Inside the guard the control word is known, so the cut switches to its
// round-toward-zero twin and back, whatever rounding the host had chosen.
inline int32_t fpu_truncate(double x) {
  int32_t whole;
  __asm__ volatile("fldcw %2\n\tfistpl %0\n\tfldcw %3"
                   : "=m"(whole)
                   : "t"(x), "m"(fpu_truncate_control), "m"(fpu_callback_control)
                   : "st");
  return whole;
}

// x rounded to a double: stored to memory and read back, as the x87 does
// with any double it stores (overflow becomes an infinity, a tiny value a
// subnormal).
inline double fpu_double(double x) {
  __asm__("" : "+m"(x));
  return x;
}

// The double product and quotient, each rounded once, also where the result
// is subnormal. At 53-bit precision the x87 rounds a tiny result to 53 bits
// with its own exponent range, and the store rounds it again to the
// subnormal's fewer bits; twice is not always once. Scaling one operand by
// 2^-15360 first moves the double's subnormal range onto the x87's own
// (which starts at 2^-16382), where the one rounding happens at the
// subnormal's last bit; scaling back by 2^15360 is exact. Both scale factors
// are powers of two inside the x87 range, so nothing else changes. Call
// them inside the guard.
inline constexpr long double kFpuTinyScale = 0x1p-15360L;
inline constexpr long double kFpuTinyUnscale = 0x1p15360L;

inline double fpu_mul(double a, double b) {
  return fpu_double(static_cast<double>(((a * kFpuTinyScale) * b) * kFpuTinyUnscale));
}

inline double fpu_div(double a, double b) {
  return fpu_double(static_cast<double>(((a * kFpuTinyScale) / b) * kFpuTinyUnscale));
}
