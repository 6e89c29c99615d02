# Services: the NEC-2 deck parser on a worst-case deck against bare field
# splitting, the deck import's size check on a sparse 1 GB file, and the
# transmit session service against the loopback fake game server; the
# library's catalog install and folder collection beside a plain copy.
tarvo_bench(services
  SOURCES ${CMAKE_SOURCE_DIR}/bench/services/services_bench.cpp
          ${CMAKE_SOURCE_DIR}/bench/services/library_bench.cpp
          ${CMAKE_SOURCE_DIR}/bench/services/session_bench.cpp
          ${CMAKE_SOURCE_DIR}/bench/services/extension_bench.cpp
  LIBS tarvo_services tarvo_fake_game_server)
# The station's CPU benchmark runs the fake game server as a program of
# its own.
target_compile_definitions(bench_services PRIVATE
  TARVO_FAKE_GAME_SERVER="$<TARGET_FILE:tarvo-fake-game-server>")
add_dependencies(bench_services tarvo-fake-game-server)
