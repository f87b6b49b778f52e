# Save and load of large histories against the cost of the bare file operations.
add_executable(bench_storage ${CMAKE_CURRENT_LIST_DIR}/StorageBench.cpp)
target_link_libraries(bench_storage PRIVATE pocket_storage benchmark::benchmark)
