# Cross build of the 32-bit Windows library with MinGW-w64 (i686). Test programs run under Wine:
# its prefix lives inside the build directory, so running the tests never touches a user's own
# Wine setup, and its debug output is off.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(REPMAN_MINGW_TRIPLE i686-w64-mingw32)
# The POSIX thread model gives the C++ thread library (std::mutex and friends); its pthread
# support is linked statically, so the DLL still needs only system DLLs.
set(CMAKE_C_COMPILER ${REPMAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${REPMAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${REPMAN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${REPMAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program of the build links the run-times statically, like the DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(REPMAN_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the tests run in")
# mscoree and mshtml are disabled so that Wine does not offer to install Mono and Gecko.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${REPMAN_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine)
