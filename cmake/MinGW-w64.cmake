# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads compilers, which
# std::thread needs). The tests run under Wine through scripts/wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PIXDROP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PIXDROP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PIXDROP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PIXDROP_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PIXDROP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtimes: the programs need no DLL besides the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine)
