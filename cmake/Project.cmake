# Shared build settings and helpers for every folder of the tree.

# Every folder of the tree is added by name, so a missing one stops the
# configure. A folder a build does not need is left out through this, which
# says which one and why: leave_out(<why> <folder>...), folders relative to
# the calling directory.
function(leave_out why)
  set(shown_names)
  foreach(folder ${ARGN})
    get_filename_component(full ${folder} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY LEFT_OUT_FOLDERS ${full})
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${full})
    list(APPEND shown_names ${shown})
  endforeach()
  list(JOIN shown_names ", " shown_names)
  message(STATUS "Left out ${shown_names}: ${why}")
endfunction()

# Called at the end of a directory that adds its folders by name: a folder
# with a CMakeLists.txt that is neither added nor left out (a new one nobody
# listed) stops the configure instead of going unbuilt.
function(require_every_folder_added)
  get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)
  get_property(left_out DIRECTORY PROPERTY LEFT_OUT_FOLDERS)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt
       AND NOT child IN_LIST added AND NOT child IN_LIST left_out)
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${child})
      message(FATAL_ERROR "${shown} has a CMakeLists.txt but is not part of the build: add it in "
                          "${CMAKE_CURRENT_LIST_FILE}, or leave it out with a reason (leave_out)")
    endif()
  endforeach()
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
