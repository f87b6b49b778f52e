# Start-up with a full 32 MiB history until the window is shown, against the vault load; and
# the same as real processes, against a minimal program that loads the history and maps a
# window.
if(POCKET_BUILD_GUI AND TARGET pocket_app)
  add_executable(bench_app ${CMAKE_CURRENT_LIST_DIR}/AppStartupBench.cpp)
  target_link_libraries(bench_app PRIVATE pocket_app benchmark::benchmark)

  add_executable(startup_floor ${CMAKE_CURRENT_LIST_DIR}/StartupFloor.cpp)
  target_link_libraries(startup_floor PRIVATE pocket_storage Qt6::Widgets)
  add_executable(bench_app_process ${CMAKE_CURRENT_LIST_DIR}/ProcessStartupBench.cpp)
  pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb-damage)
  target_link_libraries(bench_app_process PRIVATE
    pocket_storage Qt6::Gui PkgConfig::XCB PkgConfig::XCB_DAMAGE benchmark::benchmark)
  target_compile_definitions(bench_app_process PRIVATE
    POCKET_PROGRAM="$<TARGET_FILE:pocketwell>" POCKET_STARTUP_FLOOR="$<TARGET_FILE:startup_floor>")
  add_dependencies(bench_app_process pocketwell startup_floor)
endif()
