# libFuzzer targets, one per parser, and the program that writes their seed corpora.
# Built only in a clang build with ORV_FUZZ=ON (scripts/fuzz.sh configures build/fuzz).
include_guard(GLOBAL)

option(ORV_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(ORV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "ORV_FUZZ needs clang (libFuzzer); the fuzz targets are not built")
  else()
    # UB must stop the run, or the fuzzer would count it as a passing input.
    set(_orv_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    # The code under test gets the coverage instrumentation; only the targets get the
    # fuzzer's main.
    foreach(lib orv_engine orv_launcher_logic orv_testing)
      if(TARGET ${lib})
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${_orv_fuzz_sanitizers})
      endif()
    endforeach()

    add_library(orv_fuzz_common STATIC ${CMAKE_SOURCE_DIR}/fuzz/fuzz_common.cpp)
    target_compile_options(orv_fuzz_common PRIVATE ${ORV_WARNINGS} -fsanitize=fuzzer-no-link ${_orv_fuzz_sanitizers})
    target_link_libraries(orv_fuzz_common PUBLIC orv_testing orv_launcher_logic)

    file(GLOB _orv_fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
    list(FILTER _orv_fuzz_targets EXCLUDE REGEX "/fuzz_common\\.cpp$")
    set(ORV_FUZZ_TARGET_NAMES "")
    foreach(src ${_orv_fuzz_targets})
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name} ${src})
      target_compile_options(${name} PRIVATE ${ORV_WARNINGS} -fsanitize=fuzzer ${_orv_fuzz_sanitizers})
      target_link_options(${name} PRIVATE -fsanitize=fuzzer ${_orv_fuzz_sanitizers})
      target_link_libraries(${name} PRIVATE orv_fuzz_common)
      list(APPEND ORV_FUZZ_TARGET_NAMES ${name})
    endforeach()

    # Writes every target's seeds from our own formatters: make_seeds OUTPUT_FOLDER.
    add_executable(fuzz_make_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp)
    target_compile_options(fuzz_make_seeds PRIVATE ${ORV_WARNINGS} ${_orv_fuzz_sanitizers})
    target_link_options(fuzz_make_seeds PRIVATE -fsanitize=fuzzer-no-link ${_orv_fuzz_sanitizers})
    target_link_libraries(fuzz_make_seeds PRIVATE orv_fuzz_common)

    add_custom_target(fuzz_all DEPENDS ${ORV_FUZZ_TARGET_NAMES} fuzz_make_seeds)
  endif()
endif()
