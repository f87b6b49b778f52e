# Start-up with a full 32 MiB history until the window is shown, against the vault load.
if(POCKET_BUILD_GUI AND TARGET pocket_app)
  add_executable(bench_app ${CMAKE_CURRENT_LIST_DIR}/AppStartupBench.cpp)
  target_link_libraries(bench_app PRIVATE pocket_app benchmark::benchmark)
endif()
