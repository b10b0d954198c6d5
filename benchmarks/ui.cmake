# Discovery benchmark: the main window listing 1,000 simulated terminals answering one
# search, inside the network lab (needs root; says so and ends otherwise).
if(TARGET velk_testsupport AND TARGET velkui)
  add_executable(velk_bench_discovery ui/bench_discovery.cpp)
  target_link_libraries(velk_bench_discovery PRIVATE velkui velk_testsupport)
  target_compile_options(velk_bench_discovery PRIVATE -Wall -Wextra)
endif()
