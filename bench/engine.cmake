# Transmit engine: pacing accuracy of a 60-second 48 kHz file run against
# the loopback fake game server, CPU per second of audio, how many
# simultaneous 48 kHz sessions stay real time, and the rate converters.
tarvo_bench(engine
  SOURCES ${CMAKE_SOURCE_DIR}/bench/engine/engine_bench.cpp
  LIBS tarvo_engine tarvo_fake_game_server)
