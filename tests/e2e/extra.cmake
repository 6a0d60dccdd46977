# Whole-system checks that are scripts rather than test binaries.

# Support sender: the real WinHTTP sender under wine against a local HTTPS server.
if(CMAKE_CROSSCOMPILING AND TARGET e2e_support_sender_win32)
  add_test(NAME windows.support_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support_wine.sh $<TARGET_FILE:e2e_support_sender_win32>)
  set_tests_properties(windows.support_wine PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
