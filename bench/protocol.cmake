# Game-server protocol: encode and decode of data frames (plain and
# compact) and of big downlink messages (100,000-row station list, health
# report with 2 x 4096 rows), in bytes/s and rows/s.
tarvo_bench(protocol
  SOURCES ${CMAKE_SOURCE_DIR}/bench/protocol/codec_bench.cpp
  LIBS tarvo_protocol)
