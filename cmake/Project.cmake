# Shared build settings and helpers for every folder of the tree.

# Every folder of the tree is added by name, so a missing one stops the
# configure. A folder a build does not need is left out through this, which
# says which one and why.
function(leave_out what why)
  message(STATUS "Left out ${what}: ${why}")
endfunction()

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
endif()

add_library(project_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
endif()

if(FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FUZZ needs clang and libFuzzer: configure with CC=clang-14 CXX=clang++-14")
endif()
if(SANITIZE OR FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FUZZ)
  # Every library the fuzz targets link carries coverage feedback, not only
  # the targets' own files; libFuzzer itself is linked into the targets alone
  # (FUZZ_TARGET_LINK_OPTIONS), so the deliverables and host programs of this
  # tree still build and run as ordinary sanitizer builds.
  add_compile_options(-fsanitize=fuzzer-no-link)
  set(FUZZ_TARGET_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
endif()

# Shared objects are linked with every symbol resolved, so a missing one shows
# at build time rather than at load time. Not in clang sanitizer builds:
# clang links its sanitizer runtimes into executables only, and the shared
# objects' references to them are resolved by the program that loads them.
set(SHARED_OBJECT_LINK_CHECKS -Wl,--no-undefined)
if((SANITIZE OR FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(SHARED_OBJECT_LINK_CHECKS)
endif()

if(WIN32)
  # No toolchain DLL may be needed at run time.
  add_link_options(-static-libgcc -static-libstdc++ -static)
endif()

# The deliverables and host programs land at the top of the build directory
# under their fixed names: build/PELDRIN, build/glamber.so, ...
function(place_at_build_root target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# A loadable module with a fixed file name and no "lib" prefix.
function(deliverable_module target name)
  place_at_build_root(${target})
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".dll")
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".so")
  endif()
endfunction()

# Where the shared test fixtures live (read in place, never copied).
set(SHARED_FIXTURES_DIR ${CMAKE_SOURCE_DIR}/../shared/fixtures CACHE PATH "Shared test fixtures")
