# Cross toolchain for the gauge modules: 32-bit Windows, Debian's MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every piece of 32-bit code runs on the host's own machines: the Pentium.
# x87 floating point only; no SSE of any kind, no MMX or 3DNow!, and with
# -march=pentium no conditional moves and no P6 x87 instructions (fcomi,
# fucomi, fcmov). Set here once, for everything this toolchain compiles.
set(GAU_PENTIUM_FLAGS "-march=pentium -mtune=pentium -mfpmath=387 -mno-sse -mno-mmx -mno-3dnow")
set(CMAKE_C_FLAGS_INIT "${GAU_PENTIUM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${GAU_PENTIUM_FLAGS}")
