# Test binaries: one per source folder, plus one per end-to-end test file.
# Native tests are registered one ctest entry per test case; under wine one entry
# per binary, because every wine start costs about a second. Every entry carries its
# binary's name as a label, so that a run can pick binaries (ctest -L).
include(GoogleTest)

# ctest starts the costliest tests first (natively: under wine a binary is one entry). A fresh build folder has no timings of earlier
# runs, so the binaries whose cases run longest (fault sweeps and kill loops that start
# the tools again and again, several times longer under the sanitizers) say so: otherwise
# they may start last and keep a parallel run waiting on them alone at its end.
set(ORV_TEST_COSTS
  e2e_update_faults_posix=100 e2e_update_kill_posix=50 e2e_update_cli_posix=50 e2e_publish_push_posix=30
  e2e_publish_roundtrip_posix=30 e2e_update_deltas_posix=20 e2e_update_net_faults_posix=20 update_tests=10
  publish_tests=10)

function(orv_register_test_binary name)
  set(cost 1)
  foreach(entry ${ORV_TEST_COSTS})
    if(entry MATCHES "^${name}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME windows.${name} COMMAND ${name})
    set_tests_properties(windows.${name} PROPERTIES TIMEOUT 900 LABELS ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 LABELS ${name} COST ${cost})
  endif()
endfunction()

# Test sources are compiled at -O1 in the optimised builds: the code under test keeps
# its build's level (it is compiled once, in the engine's libraries), and the tests'
# own code, macro-heavy and run a few times, compiles in about two thirds of the time.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(ORV_TEST_CODE_OPT -O1)
endif()

# GoogleTest's header is most of what a test source compiles: it is precompiled once, in
# this target, for every test source of every test binary (same flags throughout).
add_library(orv_test_pch OBJECT ${ORV_EMPTY_SOURCE})
target_compile_options(orv_test_pch PRIVATE ${ORV_WARNINGS} ${ORV_TEST_CODE_OPT})
target_link_libraries(orv_test_pch PRIVATE orv_testing orv::gtest)
target_precompile_headers(orv_test_pch PRIVATE <gtest/gtest.h>)

# Every test binary, for the builds that only run tests (the sanitizer presets).
add_custom_target(all_tests)

function(orv_add_test_binary name)
  # ARGN: sources
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${ORV_WARNINGS} ${ORV_TEST_CODE_OPT})
  target_link_libraries(${name} PRIVATE orv_testing orv::gtest)
  target_precompile_headers(${name} REUSE_FROM orv_test_pch)
  add_dependencies(all_tests ${name})
  if(TARGET orv_launcher_win32)
    target_link_libraries(${name} PRIVATE orv_launcher_win32)
  else()
    target_link_libraries(${name} PRIVATE orv_launcher_logic)
  endif()
  orv_register_test_binary(${name})
endfunction()

foreach(folder base net update launcher support ui app testing)
  orv_collect_tests(_tests src/${folder})
  if(_tests)
    orv_add_test_binary(${folder}_tests ${_tests})
  endif()
endforeach()

# tests/e2e/NAME_test.cpp -> e2e_NAME
orv_collect_tests(_e2e tests/e2e)
foreach(src ${_e2e})
  get_filename_component(base ${src} NAME_WE)
  string(REGEX REPLACE "_test$" "" base ${base})
  orv_add_test_binary(e2e_${base} ${src})
  # End-to-end tests drive the real tools as a release engineer would.
  if(TARGET orv_publish)
    target_compile_definitions(e2e_${base} PRIVATE ORV_PUBLISH_EXE="$<TARGET_FILE:orv_publish>")
    add_dependencies(e2e_${base} orv_publish)
  endif()
  if(TARGET orv_update_cli)
    target_compile_definitions(e2e_${base} PRIVATE ORV_UPDATE_EXE="$<TARGET_FILE:orv_update_cli>")
    add_dependencies(e2e_${base} orv_update_cli)
  endif()
endforeach()
include(${CMAKE_SOURCE_DIR}/tests/e2e/extra.cmake OPTIONAL)

# Under wine every test shares one wineserver, started before them with its output on
# /dev/null (scripts/wine-server.sh says why) and ended after the last.
if(CMAKE_CROSSCOMPILING)
  get_property(_wine_tests DIRECTORY PROPERTY TESTS)
  add_test(NAME windows.wineserver_start COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-server.sh start)
  add_test(NAME windows.wineserver_stop COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-server.sh stop)
  set_tests_properties(windows.wineserver_start PROPERTIES FIXTURES_SETUP wine_server)
  set_tests_properties(windows.wineserver_stop PROPERTIES FIXTURES_CLEANUP wine_server)
  if(_wine_tests)
    set_tests_properties(${_wine_tests} PROPERTIES FIXTURES_REQUIRED wine_server)
  endif()
endif()

# What the ThreadSanitizer run needs: the binaries of the code that starts threads (the
# HTTP client, the engine) and the end-to-end tests, which drive it in real processes.
# Building only these keeps that preset's build short.
set(_threaded net_tests update_tests)
foreach(src ${_e2e})
  get_filename_component(base ${src} NAME_WE)
  string(REGEX REPLACE "_test$" "" base ${base})
  list(APPEND _threaded e2e_${base})
endforeach()
if(TARGET fault_shim)
  list(APPEND _threaded fault_shim)
endif()
add_custom_target(threaded_tests DEPENDS ${_threaded})
if(TARGET fault_shim)
  add_dependencies(all_tests fault_shim)
endif()

# bench/NAME.cpp -> bench_NAME (built, not run by ctest)
file(GLOB _benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
orv_filter_platform(_benches)
foreach(src ${_benches})
  get_filename_component(base ${src} NAME_WE)
  add_executable(bench_${base} ${src})
  target_compile_options(bench_${base} PRIVATE ${ORV_WARNINGS})
  target_link_libraries(bench_${base} PRIVATE orv_testing)
  if(TARGET benchmark::benchmark)
    target_link_libraries(bench_${base} PRIVATE benchmark::benchmark)
  endif()
endforeach()

include(${CMAKE_SOURCE_DIR}/fuzz/fuzz.cmake OPTIONAL)
