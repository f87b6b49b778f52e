# Desktop test support: a small X client that owns CLIPBOARD with chosen targets and maps
# windows with chosen WM_CLASS, and helpers for tests that drive real X clients.
if(POCKET_BUILD_GUI)
  add_executable(pocket_clipboard_owner ${CMAKE_CURRENT_LIST_DIR}/ClipboardOwner.cpp)
  target_link_libraries(pocket_clipboard_owner PRIVATE PkgConfig::XCB)

  add_executable(pocket_wayland_clipboard_owner ${CMAKE_CURRENT_LIST_DIR}/WaylandClipboardOwner.cpp)
  target_link_libraries(pocket_wayland_clipboard_owner PRIVATE pocket_wayland_protocols)

  add_executable(pocket_wayland_window ${CMAKE_CURRENT_LIST_DIR}/WaylandWindow.cpp)
  target_link_libraries(pocket_wayland_window PRIVATE Qt6::Gui)

  # A compositor of the tests' own offering the ext data-control protocol, from the project's
  # own description of it (the interface tables come with pocket_wayland_protocols).
  pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
  pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
  if(NOT WAYLAND_SCANNER)
    find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
  endif()
  set(ext_server_header ${CMAKE_CURRENT_BINARY_DIR}/wayland-server/ext-data-control-v1-server-protocol.h)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wayland-server)
  set(ext_xml ${PROJECT_SOURCE_DIR}/src/platform/wayland/protocols/ext-data-control-v1.xml)
  add_custom_command(OUTPUT ${ext_server_header}
    COMMAND ${WAYLAND_SCANNER} server-header ${ext_xml} ${ext_server_header}
    DEPENDS ${ext_xml} VERBATIM)
  add_library(pocket_ext_data_control_compositor STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ExtDataControlCompositor.cpp ${ext_server_header})
  target_include_directories(pocket_ext_data_control_compositor
    PUBLIC ${CMAKE_CURRENT_LIST_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/wayland-server)
  target_link_libraries(pocket_ext_data_control_compositor
    PRIVATE pocket_wayland_protocols PkgConfig::WAYLAND_SERVER Threads::Threads)
  set_target_properties(pocket_ext_data_control_compositor PROPERTIES AUTOMOC OFF)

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
