# Desktop test support: a small X client that owns CLIPBOARD with chosen targets and maps
# windows with chosen WM_CLASS, and helpers for tests that drive real X clients.
if(POCKET_BUILD_GUI)
  add_executable(pocket_clipboard_owner ${CMAKE_CURRENT_LIST_DIR}/ClipboardOwner.cpp)
  target_link_libraries(pocket_clipboard_owner PRIVATE PkgConfig::XCB)

  add_executable(pocket_wayland_clipboard_owner ${CMAKE_CURRENT_LIST_DIR}/WaylandClipboardOwner.cpp)
  target_link_libraries(pocket_wayland_clipboard_owner PRIVATE pocket_wayland_protocols)

  add_executable(pocket_wayland_window ${CMAKE_CURRENT_LIST_DIR}/WaylandWindow.cpp)
  target_link_libraries(pocket_wayland_window PRIVATE Qt6::Gui)

  add_library(pocket_desktop_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/DesktopFixture.cpp)
  target_include_directories(pocket_desktop_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(pocket_desktop_fixture PUBLIC Qt6::Core GTest::gtest)
  target_compile_definitions(pocket_desktop_fixture
    PRIVATE POCKET_CLIPBOARD_OWNER="$<TARGET_FILE:pocket_clipboard_owner>"
            POCKET_WAYLAND_CLIPBOARD_OWNER="$<TARGET_FILE:pocket_wayland_clipboard_owner>"
            POCKET_WAYLAND_WINDOW="$<TARGET_FILE:pocket_wayland_window>")
  add_dependencies(pocket_desktop_fixture pocket_clipboard_owner pocket_wayland_clipboard_owner
                   pocket_wayland_window)
endif()
