# Device list figures (printed, not asserted; not registered with CTest: the old arrival
# path at 10,000 terminals takes seconds).
add_executable(bench_poslist ${CMAKE_CURRENT_LIST_DIR}/ops/bench_poslist.cpp)
target_link_libraries(bench_poslist PRIVATE velkcore Qt6::Widgets)
target_compile_options(bench_poslist PRIVATE -Wall -Wextra)
