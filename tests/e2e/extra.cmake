# Whole-system checks that are scripts rather than test binaries.

# Support sender: the real WinHTTP sender under wine against a local HTTPS server.
if(CMAKE_CROSSCOMPILING AND TARGET e2e_support_sender_win32)
  add_test(NAME windows.support_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support_wine.sh $<TARGET_FILE:e2e_support_sender_win32>)
  set_tests_properties(windows.support_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# Update run under wine: the Windows orv-update against nginx serving a tree that the
# native orv-publish made (built by the linux preset first).
if(CMAKE_CROSSCOMPILING AND TARGET orv_update_cli)
  add_executable(hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file_win32.cpp)
  add_test(NAME windows.update_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/update_wine.sh $<TARGET_FILE:orv_update_cli> $<TARGET_FILE:hold_file>
            ${CMAKE_SOURCE_DIR}/build/linux/tools/publish/orv-publish)
  set_tests_properties(windows.update_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
