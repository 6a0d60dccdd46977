# Third-party libraries for both targets, as imported targets:
#   orv::crypto  OpenSSL libcrypto   orv::zlib  zlib   orv::deflate  libdeflate
#   orv::gtest   GoogleTest + GMock (with main)   orv::benchmark  Google Benchmark (Linux)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(WIN32)
  set(_ossl ${ORV_CACHE}/openssl-mingw32)
  if(NOT EXISTS ${_ossl}/lib/libcrypto.a)
    message(FATAL_ERROR "libcrypto for MinGW not found under ${_ossl}: run scripts/setup-deps.sh")
  endif()
  add_library(orv::crypto STATIC IMPORTED)
  set_target_properties(orv::crypto PROPERTIES
    IMPORTED_LOCATION ${_ossl}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${_ossl}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")

  set(_ldf ${ORV_CACHE}/libdeflate-mingw32)
  if(NOT EXISTS ${_ldf}/lib/libdeflate.a)
    message(FATAL_ERROR "libdeflate for MinGW not found under ${_ldf}: run scripts/setup-deps.sh")
  endif()
  add_library(orv::deflate STATIC IMPORTED)
  set_target_properties(orv::deflate PROPERTIES
    IMPORTED_LOCATION ${_ldf}/lib/libdeflate.a
    INTERFACE_INCLUDE_DIRECTORIES ${_ldf}/include)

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
  if(ORV_TESTS)
    find_package(GTest REQUIRED)
    add_library(orv::gtest INTERFACE IMPORTED)
    set_target_properties(orv::gtest PROPERTIES
      INTERFACE_LINK_LIBRARIES "GTest::gmock;GTest::gtest_main;GTest::gtest")
    find_package(benchmark QUIET)
  endif()
endif()
