# Whole-system checks that are scripts rather than test binaries.

# Support sender: the real WinHTTP sender under wine against a local HTTPS server.
if(CMAKE_CROSSCOMPILING AND TARGET e2e_support_sender_win32)
  add_test(NAME windows.support_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support_wine.sh $<TARGET_FILE:e2e_support_sender_win32>)
  set_tests_properties(windows.support_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The connection race by a real name under wine, in a private mount namespace whose hosts
# file makes the name a broken IPv6 address and 127.0.0.1.
if(CMAKE_CROSSCOMPILING AND TARGET net_tests)
  add_test(NAME windows.net_race_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/net_race_wine.sh $<TARGET_FILE:net_tests>)
  set_tests_properties(windows.net_race_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The release switch of the build settings: a configure of its own (Windows toolchain,
# no tests) per case, in one folder; about a second.
if(CMAKE_CROSSCOMPILING)
  add_test(NAME windows.release_config
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release_config.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/release-config)
  set_tests_properties(windows.release_config PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The native orv-publish that the wine tests publish their releases with, built from these
# sources into this build folder: a Windows build's tests never lean on another build
# folder, nor skip because it is missing or stale. Four compile jobs, beside the ones of
# the build that runs this step. The test command, which has just built the linux preset
# from the same sources, hands its orv-publish over instead (ORV_NATIVE_PUBLISHER), so
# that a run does not build it twice.
set(ORV_NATIVE_PUBLISHER "" CACHE FILEPATH "A native orv-publish for the tests under wine (empty: built here)")
if(CMAKE_CROSSCOMPILING AND NOT ORV_NATIVE_PUBLISHER)
  include(ExternalProject)
  set(ORV_NATIVE_PUBLISHER ${CMAKE_BINARY_DIR}/native-tools/tools/publish/orv-publish)
  ExternalProject_Add(native_publisher
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/native-tools
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_CACHE=${ORV_CACHE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target orv_publish --parallel 4
    BUILD_BYPRODUCTS ${ORV_NATIVE_PUBLISHER}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endif()

# Update run under wine: the Windows orv-update against nginx serving a tree that the
# native orv-publish made.
if(CMAKE_CROSSCOMPILING AND TARGET orv_update_cli)
  add_executable(hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file_win32.cpp)
  target_compile_options(hold_file PRIVATE -municode)
  target_link_options(hold_file PRIVATE -municode)
  add_test(NAME windows.update_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/update_wine.sh $<TARGET_FILE:orv_update_cli> $<TARGET_FILE:hold_file>
            ${ORV_NATIVE_PUBLISHER})
  set_tests_properties(windows.update_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # Flaky links: 429 with Retry-After, a stale first mirror, a release moving on.
  add_test(NAME windows.net_faults_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/net_faults_wine.sh $<TARGET_FILE:orv_update_cli> ${ORV_NATIVE_PUBLISHER})
  set_tests_properties(windows.net_faults_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The scripts below each have their own X server, wine prefix and folder, so they run
# beside each other and beside the test binaries; they wait mostly on the clock, so they
# go first (COST).
#
# The launcher itself under wine on an X server of its own: installation, single instance,
# canonical name, window geometry, the classic mode, and (with a test key built in) an
# update from nginx with screenshots, pixel checks and clicks.
if(CMAKE_CROSSCOMPILING AND TARGET orv_kelvane)
  # DLL planting: DLLs of the names the launcher once imported, which announce their load
  # and end the process, and a program that still imports both at load time.
  set(_planted ${CMAKE_BINARY_DIR}/planted-dlls)
  foreach(dll winhttp gdiplus)
    add_library(planted_${dll} SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_dll_win32.cpp)
    target_link_options(planted_${dll} PRIVATE -Wl,--kill-at)
    set_target_properties(planted_${dll} PROPERTIES OUTPUT_NAME ${dll} PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${_planted})
  endforeach()
  target_compile_definitions(planted_winhttp PRIVATE PLANTED_EXIT_CODE=71)
  target_compile_definitions(planted_gdiplus PRIVATE PLANTED_EXIT_CODE=72)
  add_executable(dll_importer ${CMAKE_CURRENT_LIST_DIR}/dll_importer_win32.cpp)
  target_compile_options(dll_importer PRIVATE ${ORV_WARNINGS})
  target_link_libraries(dll_importer PRIVATE winhttp gdiplus)
  # A DLL only the test folder holds, for the unit test of the System32-only loader.
  if(TARGET base_tests)
    add_library(planted_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_dll_win32.cpp)
    set_target_properties(planted_probe PROPERTIES OUTPUT_NAME orv-planted-probe PREFIX ""
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_dependencies(base_tests planted_probe)
  endif()
  # The skin tests make and read pictures with GDI+ themselves.
  if(TARGET ui_tests)
    target_link_libraries(ui_tests PRIVATE gdiplus)
  endif()

  # The shipped file itself: PE32, GUI subsystem, only DLLs that Windows always takes from
  # System32, its resources; and the same check refuses a program importing winhttp and gdiplus.
  add_test(NAME windows.exe_check
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/exe_check.sh $<TARGET_FILE:orv_kelvane> ${CMAKE_OBJDUMP}
            --refuses $<TARGET_FILE:dll_importer> --tool $<TARGET_FILE:orv_update_cli>)
  set_tests_properties(windows.exe_check PROPERTIES SKIP_RETURN_CODE 77)

  set(_gui_bin ${CMAKE_BINARY_DIR}/gui-e2e-bin)
  add_executable(lnk_reader ${CMAKE_CURRENT_LIST_DIR}/lnk_reader_win32.cpp)
  target_compile_options(lnk_reader PRIVATE ${ORV_WARNINGS} -municode)
  target_link_options(lnk_reader PRIVATE -municode)
  target_link_libraries(lnk_reader PRIVATE ole32 shell32 uuid)
  add_executable(window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe_win32.cpp)
  target_compile_options(window_probe PRIVATE ${ORV_WARNINGS} -municode)
  target_link_options(window_probe PRIVATE -municode)
  # The game client the tests publish and start: it only leaves a marker file.
  add_executable(otclient_stub WIN32 ${CMAKE_CURRENT_LIST_DIR}/otclient_stub_win32.cpp)
  target_compile_options(otclient_stub PRIVATE ${ORV_WARNINGS})
  set_target_properties(otclient_stub PROPERTIES OUTPUT_NAME otclient_dx RUNTIME_OUTPUT_DIRECTORY ${_gui_bin})

  # The launcher of the classic mode: the same sources, built so that the graphics
  # library "cannot start". The product never has this definition.
  add_executable(orv_kelvane_classic WIN32 ${CMAKE_SOURCE_DIR}/src/app/main_win32.cpp
                 ${CMAKE_SOURCE_DIR}/res/launcher.rc ${LOGIC_WIN32})
  target_compile_definitions(orv_kelvane_classic PRIVATE ORV_SIMULATE_GRAPHICS_FAILURE)
  target_compile_options(orv_kelvane_classic PRIVATE ${ORV_WARNINGS} -municode)
  target_link_options(orv_kelvane_classic PRIVATE -municode -mwindows)
  target_link_libraries(orv_kelvane_classic PRIVATE orv_launcher_logic
    gdi32 user32 comctl32 shell32 ole32 oleaut32 uuid ws2_32 crypt32 advapi32)
  set_target_properties(orv_kelvane_classic PROPERTIES OUTPUT_NAME "ORV Kelvane"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/classic-test)

  # The launcher in a download folder beside planted winhttp.dll and gdiplus.dll.
  add_test(NAME windows.dll_search_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/dll_search_wine.sh
            --launcher $<TARGET_FILE:orv_kelvane> --probe $<TARGET_FILE:window_probe>
            --importer $<TARGET_FILE:dll_importer> --planted ${_planted}
            --work ${CMAKE_BINARY_DIR}/dll-search-e2e)
  set_tests_properties(windows.dll_search_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 COST 1000)
  add_dependencies(dll_importer planted_winhttp planted_gdiplus)

  add_test(NAME windows.gui_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui_wine.sh
            --launcher $<TARGET_FILE:orv_kelvane>
            --classic $<TARGET_FILE:orv_kelvane_classic>
            --lnk-reader $<TARGET_FILE:lnk_reader>
            --probe $<TARGET_FILE:window_probe>
            --client $<TARGET_FILE:otclient_stub>
            --window-tests $<TARGET_FILE:ui_tests>
            --publisher ${ORV_NATIVE_PUBLISHER}
            --work ${CMAKE_BINARY_DIR}/gui-e2e)
  set_tests_properties(windows.gui_wine PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77 COST 1000)

  # What a player meets: controls during a slow download, relaunch, a failed first install
  # and its retry, the download limit, long folders (screenshots in gui-player-e2e/).
  add_test(NAME windows.gui_player_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui_player_wine.sh
            --probe $<TARGET_FILE:window_probe>
            --client $<TARGET_FILE:otclient_stub>
            --publisher ${CMAKE_SOURCE_DIR}/build/linux/tools/publish/orv-publish
            --work ${CMAKE_BINARY_DIR}/gui-player-e2e)
  set_tests_properties(windows.gui_player_wine PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 COST 1000)
endif()

# The support form in the real window: a launcher whose support host is localhost (built by
# the script in a folder of its own), the stand-in support API on 127.0.0.1 port 443 behind
# a test CA, typing and clicks under Xvfb, screenshots kept in support-gui-e2e/.
if(CMAKE_CROSSCOMPILING AND TARGET orv_kelvane)
  add_executable(support_probe ${CMAKE_CURRENT_LIST_DIR}/support_probe_win32.cpp)
  target_compile_options(support_probe PRIVATE ${ORV_WARNINGS} -municode)
  target_link_options(support_probe PRIVATE -municode)
  add_test(NAME windows.support_gui_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support_gui_wine.sh
            --probe $<TARGET_FILE:support_probe> --planted ${CMAKE_BINARY_DIR}/planted-dlls
            --work ${CMAKE_BINARY_DIR}/support-gui-e2e)
  set_tests_properties(windows.support_gui_wine PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 COST 1000)
endif()

# A library the POSIX end-to-end tests preload into orv-update to make chosen file-system
# calls fail or wait. Built without the sanitizers: it only forwards calls.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  add_library(fault_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/fault_shim_posix.cpp)
  target_compile_options(fault_shim PRIVATE ${ORV_WARNINGS} -fno-sanitize=all)
  target_link_options(fault_shim PRIVATE -fno-sanitize=all)
  target_link_libraries(fault_shim PRIVATE ${CMAKE_DL_LIBS})
  foreach(_uses_shim e2e_update_faults_posix e2e_update_kill_posix)
    if(TARGET ${_uses_shim})
      target_compile_definitions(${_uses_shim} PRIVATE ORV_FAULT_SHIM="$<TARGET_FILE:fault_shim>")
      add_dependencies(${_uses_shim} fault_shim)
    endif()
  endforeach()
endif()
