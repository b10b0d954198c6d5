# Link figures (printed, not asserted; not registered with CTest: a full run takes about
# 40 s). The image-pacing figure uses the test network lab for its namespaces.
if(TARGET velk_testsupport)
  add_executable(bench_link ${CMAKE_CURRENT_LIST_DIR}/link/bench_link.cpp)
  target_link_libraries(bench_link PRIVATE velkcore velk_testsupport)
  target_include_directories(bench_link PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
