# Capture latency on a real X session (run under the private session, as the app benchmarks).
if(POCKET_BUILD_GUI AND TARGET pocket_app)
  add_executable(bench_app_capture ${CMAKE_CURRENT_LIST_DIR}/CaptureLatencyBench.cpp)
  target_link_libraries(bench_app_capture PRIVATE pocket_app PkgConfig::XCB)
endif()
