# Fakes of the model's platform services, for tests and benchmarks (no toolkit).
add_library(pocket_test_fakes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FakePasteboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeWorkspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeImageCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManualSaveQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManualScheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManualWorker.cpp)
target_include_directories(pocket_test_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
target_link_libraries(pocket_test_fakes PUBLIC pocket_model Threads::Threads)
set_target_properties(pocket_test_fakes PROPERTIES AUTOMOC OFF AUTORCC OFF)
