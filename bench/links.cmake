# Session link: frames per second and MB/s to the loopback fake game
# server over plain TCP and TLS, CPU of a paced stream (48 kHz audio,
# 2 MS/s compact IQ), and the telemetry dispatcher's hand-off.
tarvo_bench(links
  SOURCES ${CMAKE_SOURCE_DIR}/bench/links/session_link_bench.cpp
  LIBS tarvo_protocol_links tarvo_fake_game_server)
