// The one formatting function modules may import: user32's wsprintfA, which
// the host provides. Declared here so that no module needs <windows.h>.
#pragma once

extern "C" __attribute__((dllimport)) int __attribute__((cdecl)) wsprintfA(char* buffer,
                                                                           const char* format,
                                                                           ...);
