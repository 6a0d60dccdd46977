# Third-party libraries for both targets, as imported targets:
#   orv::crypto  OpenSSL libcrypto   orv::zlib  zlib   orv::deflate  libdeflate
#   orv::zstd    libzstd (binary deltas)
#   orv::gtest   GoogleTest + GMock (with main)   orv::benchmark  Google Benchmark (Linux)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# A static library that scripts/setup-deps.sh cross-built into ORV_CACHE/FOLDER.
function(orv_cached_static target name folder archive)
  set(_dir ${ORV_CACHE}/${folder})
  if(NOT EXISTS ${_dir}/lib/${archive})
    message(FATAL_ERROR "${name} for MinGW not found under ${_dir}: run scripts/setup-deps.sh")
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${_dir}/lib/${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${_dir}/include
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

if(WIN32)
  orv_cached_static(orv::crypto libcrypto openssl-mingw32 libcrypto.a ws2_32 crypt32 advapi32 user32)
  orv_cached_static(orv::deflate libdeflate libdeflate-mingw32 libdeflate.a)
  orv_cached_static(orv::zstd libzstd zstd-mingw32 libzstd.a)

  find_library(_mingw_z NAMES libz.a z REQUIRED)
  find_path(_mingw_z_inc zlib.h REQUIRED)
  add_library(orv::zlib STATIC IMPORTED)
  set_target_properties(orv::zlib PROPERTIES IMPORTED_LOCATION ${_mingw_z}
    INTERFACE_INCLUDE_DIRECTORIES ${_mingw_z_inc})

  if(ORV_TESTS)
    set(_gt ${ORV_CACHE}/gtest-mingw32)
    if(NOT EXISTS ${_gt}/lib/libgtest.a)
      message(FATAL_ERROR "GoogleTest for MinGW not found under ${_gt}: run scripts/setup-deps.sh")
    endif()
    add_library(orv::gtest INTERFACE IMPORTED)
    set_target_properties(orv::gtest PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${_gt}/include
      INTERFACE_LINK_LIBRARIES "${_gt}/lib/libgmock.a;${_gt}/lib/libgtest_main.a;${_gt}/lib/libgtest.a;Threads::Threads")
  endif()
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(ZLIB REQUIRED)
  add_library(orv::crypto ALIAS OpenSSL::Crypto)
  add_library(orv::zlib ALIAS ZLIB::ZLIB)
  find_library(_deflate_lib NAMES deflate REQUIRED)
  find_path(_deflate_inc libdeflate.h REQUIRED)
  add_library(orv::deflate UNKNOWN IMPORTED)
  set_target_properties(orv::deflate PROPERTIES IMPORTED_LOCATION ${_deflate_lib}
    INTERFACE_INCLUDE_DIRECTORIES ${_deflate_inc})
  find_library(_zstd_lib NAMES zstd REQUIRED)
  find_path(_zstd_inc zstd.h REQUIRED)
  add_library(orv::zstd UNKNOWN IMPORTED)
  set_target_properties(orv::zstd PROPERTIES IMPORTED_LOCATION ${_zstd_lib}
    INTERFACE_INCLUDE_DIRECTORIES ${_zstd_inc})
  if(ORV_TESTS)
    find_package(GTest REQUIRED)
    add_library(orv::gtest INTERFACE IMPORTED)
    set_target_properties(orv::gtest PROPERTIES
      INTERFACE_LINK_LIBRARIES "GTest::gmock;GTest::gtest_main;GTest::gtest")
    find_package(benchmark QUIET)
  endif()
endif()
