# Audio sources: whole-file decoding of a 60-second 44.1 kHz stereo WAV and
# MP3 (in times real time), IQ pairs per second from a loopback client,
# and the capture handler's cost on a full 30-second queue.
tarvo_bench(audio
  SOURCES ${CMAKE_SOURCE_DIR}/bench/audio/audio_bench.cpp
  LIBS tarvo_audio tarvo_test_support)
