# Whole-system checks that are scripts rather than test binaries.

# Support sender: the real WinHTTP sender under wine against a local HTTPS server.
if(CMAKE_CROSSCOMPILING AND TARGET e2e_support_sender_win32)
  add_test(NAME windows.support_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support_wine.sh $<TARGET_FILE:e2e_support_sender_win32>)
  set_tests_properties(windows.support_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The release switch of the build settings: a configure of its own (Windows toolchain,
# no tests) per case, in one folder; about a second.
if(CMAKE_CROSSCOMPILING)
  add_test(NAME windows.release_config
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release_config.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/release-config)
  set_tests_properties(windows.release_config PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# Update run under wine: the Windows orv-update against nginx serving a tree that the
# native orv-publish made (built by the linux preset first).
if(CMAKE_CROSSCOMPILING AND TARGET orv_update_cli)
  add_executable(hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file_win32.cpp)
  target_compile_options(hold_file PRIVATE -municode)
  target_link_options(hold_file PRIVATE -municode)
  add_test(NAME windows.update_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/update_wine.sh $<TARGET_FILE:orv_update_cli> $<TARGET_FILE:hold_file>
            ${CMAKE_SOURCE_DIR}/build/linux/tools/publish/orv-publish)
  set_tests_properties(windows.update_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The launcher itself under wine on an X server of its own: installation, single instance,
# canonical name, window geometry, the classic mode, and (with a test key built in) an
# update from nginx with screenshots, pixel checks and clicks.
if(CMAKE_CROSSCOMPILING AND TARGET orv_kelvane)
  # The shipped file itself: PE32, GUI subsystem, system DLLs only, its resources.
  add_test(NAME windows.exe_check
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/exe_check.sh $<TARGET_FILE:orv_kelvane> ${CMAKE_OBJDUMP})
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
    gdiplus gdi32 user32 comctl32 shell32 ole32 oleaut32 uuid winhttp ws2_32 crypt32 advapi32)
  set_target_properties(orv_kelvane_classic PROPERTIES OUTPUT_NAME "ORV Kelvane"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/classic-test)

  add_test(NAME windows.gui_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui_wine.sh
            --launcher $<TARGET_FILE:orv_kelvane>
            --classic $<TARGET_FILE:orv_kelvane_classic>
            --lnk-reader $<TARGET_FILE:lnk_reader>
            --probe $<TARGET_FILE:window_probe>
            --client $<TARGET_FILE:otclient_stub>
            --window-tests $<TARGET_FILE:ui_tests>
            --publisher ${CMAKE_SOURCE_DIR}/build/linux/tools/publish/orv-publish
            --work ${CMAKE_BINARY_DIR}/gui-e2e)
  set_tests_properties(windows.gui_wine PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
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
            --probe $<TARGET_FILE:support_probe> --work ${CMAKE_BINARY_DIR}/support-gui-e2e)
  set_tests_properties(windows.support_gui_wine PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()
