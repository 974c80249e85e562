# process_samples benchmark; include from bench/CMakeLists.txt.
if(TARGET tavo_app_core AND TARGET tavo_app_parts)
  find_package(benchmark REQUIRED)
  add_executable(bench_process_samples ${CMAKE_CURRENT_LIST_DIR}/process_samples_bench.cpp)
  target_link_libraries(bench_process_samples PRIVATE
    "$<LINK_GROUP:RESCAN,tavo_app_core,tavo_app_parts>" benchmark::benchmark)
  add_executable(bench_record ${CMAKE_CURRENT_LIST_DIR}/bench_record.cpp)
  target_link_libraries(bench_record PRIVATE
    "$<LINK_GROUP:RESCAN,tavo_app_core,tavo_app_parts>" benchmark::benchmark)
endif()
