# One keystroke in the search field over 500 entries, until the list is painted again.
if(POCKET_BUILD_GUI AND TARGET pocket_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/UiKeystrokeBench.cpp)
  target_link_libraries(bench_ui PRIVATE pocket_ui pocket_test_fakes Qt6::Test benchmark::benchmark)
endif()
