# Source collection by naming convention, so adding a file never means editing CMake:
#   *_test.cpp              unit test (goes into the folder's test binary)
#   *_win32.cpp, *_winhttp.cpp   Windows only
#   *_posix.cpp             everything but Windows
set(ORV_WINDOWS_ONLY_REGEX "_(win32|winhttp)(_test)?\\.cpp$")
set(ORV_POSIX_ONLY_REGEX "_posix(_test)?\\.cpp$")

set(ORV_EMPTY_SOURCE ${CMAKE_BINARY_DIR}/generated/empty.cpp)
if(NOT EXISTS ${ORV_EMPTY_SOURCE})
  file(WRITE ${ORV_EMPTY_SOURCE} "// Keeps a library valid while it has no sources of its own.\n")
endif()

function(orv_filter_platform var)
  set(list ${${var}})
  if(WIN32)
    list(FILTER list EXCLUDE REGEX "${ORV_POSIX_ONLY_REGEX}")
  else()
    list(FILTER list EXCLUDE REGEX "${ORV_WINDOWS_ONLY_REGEX}")
  endif()
  set(${var} ${list} PARENT_SCOPE)
endfunction()

# Non-test sources of the given folders and their subfolders for the current platform.
function(orv_collect_sources out)
  set(all "")
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "_test\\.cpp$")
  orv_filter_platform(all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Test sources of one folder and its subfolders for the current platform.
function(orv_collect_tests out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  orv_filter_platform(found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
