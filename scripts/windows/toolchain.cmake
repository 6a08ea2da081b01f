# Cross-building for 64-bit Windows with MinGW-w64 (posix threads: std::thread and std::mutex)
# against the prefix that scripts/windows/prefix.sh builds, passed as SNIP_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SNIP_WINDOWS_PREFIX)
if(NOT SNIP_WINDOWS_PREFIX AND DEFINED ENV{SNIP_WINDOWS_PREFIX})
    set(SNIP_WINDOWS_PREFIX "$ENV{SNIP_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${SNIP_WINDOWS_PREFIX} ${SNIP_WINDOWS_PREFIX}/qt)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's own .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${SNIP_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
