# process_samples benchmark; include from bench/CMakeLists.txt.
if(TARGET tavo_app_core)
  find_package(benchmark REQUIRED)
  add_executable(bench_process_samples ${CMAKE_CURRENT_LIST_DIR}/process_samples_bench.cpp)
  target_link_libraries(bench_process_samples PRIVATE tavo_app_core benchmark::benchmark)
  add_executable(bench_record ${CMAKE_CURRENT_LIST_DIR}/bench_record.cpp)
  target_link_libraries(bench_record PRIVATE tavo_app_core benchmark::benchmark)
endif()
