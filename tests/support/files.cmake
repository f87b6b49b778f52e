# Temporary folders and a file system that fails on request, for storage fault injection.
add_library(pocket_test_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TempDir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaultyFileSystem.cpp
)
target_include_directories(pocket_test_files PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(pocket_test_files PUBLIC pocket_storage)
