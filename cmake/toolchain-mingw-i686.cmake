# Cross toolchain: 32-bit Windows via MinGW-w64, run under Wine.
#
# The -posix compilers are required: the win32 thread model lacks std::mutex
# and std::thread, and GoogleTest does not build with it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PELLUMO_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PELLUMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLUMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PELLUMO_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come only from the MinGW sysroot and from
# the prefixes named in CMAKE_PREFIX_PATH (our target deps); host ones would
# be the wrong architecture. Tools still come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${PELLUMO_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target executables (tests, test discovery) run through Wine, always in the
# project's private prefix (the wrapper sets the environment itself).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
