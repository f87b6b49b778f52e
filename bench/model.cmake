# Keystroke search and capture against memmem and memcpy of the same bytes.
add_executable(bench_model ${CMAKE_CURRENT_LIST_DIR}/ModelBench.cpp)
target_link_libraries(bench_model PRIVATE pocket_model pocket_test_fakes benchmark::benchmark)
set_target_properties(bench_model PROPERTIES AUTOMOC OFF AUTORCC OFF)
