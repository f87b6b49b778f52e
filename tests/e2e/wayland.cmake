# The program under headless sway, with Qt on Wayland and on XWayland.
if(TARGET pocket_wayland_clipboard_owner)
  add_test(NAME e2e_wayland
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/sway-session.sh --keyring --xwayland --
            /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/wayland_e2e.py
            $<TARGET_FILE:pocketwell> $<TARGET_FILE:pocket_history_dump>
            $<TARGET_FILE:pocket_wayland_clipboard_owner> $<TARGET_FILE:pocket_wayland_window>)
  set_tests_properties(e2e_wayland PROPERTIES LABELS "integration;wayland" TIMEOUT 180)
endif()

# The program under KWin, granted window management by its own desktop entry.
if(TARGET pocket_wayland_window)
  add_test(NAME e2e_kde
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/kwin-session.sh --keyring --xwayland
            --grant $<TARGET_FILE:pocketwell>
            --entry ${PROJECT_BINARY_DIR}/src/app/${POCKET_APP_IDENTIFIER}.desktop.in --
            /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/kde_e2e.py
            $<TARGET_FILE:pocketwell> $<TARGET_FILE:pocket_history_dump>
            $<TARGET_FILE:pocket_wayland_window>)
  set_tests_properties(e2e_kde PROPERTIES LABELS "integration;wayland" TIMEOUT 120)
endif()
