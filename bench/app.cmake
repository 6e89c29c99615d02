# The station program: a Version call through the real tarvo (p50, p99)
# with 1 and 8 callers while a Connect to a silent fake server waits,
# beside the kit's bare call in the same run.
tarvo_bench(app
  SOURCES ${CMAKE_SOURCE_DIR}/bench/app/app_bench.cpp
  LIBS kit_test_service tarvo_method_ids tarvo_fake_game_server tarvo_fake_account_service tarvo_test_support)
target_compile_definitions(bench_app PRIVATE TARVO_PROGRAM="$<TARGET_FILE:tarvo>")
add_dependencies(bench_app tarvo)
