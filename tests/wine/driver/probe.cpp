// The probe is hand-written: the compiler must not touch the registers it
// watches between setting them and the call. Offsets are those of Probe.
#include "probe.h"

#include <stddef.h>

static_assert(offsetof(Probe, control_in) == 28 && offsetof(Probe, eax) == 32 &&
                  offsetof(Probe, esp_before) == 36 && offsetof(Probe, ebp) == 56 &&
                  offsetof(Probe, status_before) == 60 && offsetof(Probe, control_after) == 64 &&
                  offsetof(Probe, st0) == 68 && offsetof(Probe, popped) == 76,
              "Probe: the assembly below uses these offsets");

extern "C" {
// The probe's own state across the call (one call at a time).
Probe* probe_current;
uint32_t probe_saved_esp;
uint32_t probe_eax;
uint16_t probe_own_control;
}

asm(R"(
    .intel_syntax noprefix
    .text
    .globl _probe_call
_probe_call:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp + 20]
    mov [_probe_current], eax
    mov [_probe_saved_esp], esp
    fnstcw [_probe_own_control]
    fninit
    fldcw [eax + 28]
    fnstsw [eax + 60]
    mov ecx, [eax + 4]
1:  test ecx, ecx
    jz 2f
    push dword ptr [eax + 4 + 4 * ecx]
    dec ecx
    jmp 1b
2:  mov [eax + 36], esp
    mov edx, [eax]
    mov ebx, 0xB0B0B0B0
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, 0xEBEBEBEB
    call edx
    mov [_probe_eax], eax
    mov eax, [_probe_current]
    mov [eax + 40], esp
    mov [eax + 44], ebx
    mov [eax + 48], esi
    mov [eax + 52], edi
    mov [eax + 56], ebp
    fnstsw [eax + 62]
    fnstcw [eax + 64]
    mov ecx, [_probe_eax]
    mov [eax + 32], ecx
    mov dword ptr [eax + 76], 0
    movzx ecx, word ptr [eax + 60]
    shr ecx, 11
    dec ecx
    and ecx, 7
    movzx edx, word ptr [eax + 62]
    shr edx, 11
    and edx, 7
    cmp ecx, edx
    jne 3f
    fstp qword ptr [eax + 68]
    mov dword ptr [eax + 76], 1
3:  fninit
    fldcw [_probe_own_control]
    mov esp, [_probe_saved_esp]
    cld
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
    .att_syntax prefix
)");
