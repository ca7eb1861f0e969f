# Cross build for 32-bit Windows with Debian's mingw-w64.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#
# The compiler is the win32 thread model variant when it is installed (the
# default of Debian's alternatives): it has no std::thread, so threads go
# through the platform layer. cmake/Project.cmake links libgcc, libstdc++ and
# the rest statically, so no toolchain DLL is needed at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)

foreach(lang_tool C:gcc CXX:g++)
  string(REPLACE ":" ";" pair ${lang_tool})
  list(GET pair 0 lang)
  list(GET pair 1 tool)
  find_program(MINGW_${lang}_COMPILER NAMES ${MINGW_TRIPLET}-${tool}-win32 ${MINGW_TRIPLET}-${tool} REQUIRED)
  set(CMAKE_${lang}_COMPILER ${MINGW_${lang}_COMPILER})
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)
find_program(MINGW_DLLTOOL NAMES ${MINGW_TRIPLET}-dlltool)
find_program(MINGW_OBJDUMP NAMES ${MINGW_TRIPLET}-objdump objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests of Windows programs run through Wine in the build's own prefix
# (<build>/wineprefix, set up on first use), each under a time limit.
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win32/wine-run.sh ${WINE_PREFIX_DIR})
