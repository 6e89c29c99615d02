# Desktop kit: a page call through the binding table (decode, run, encode),
# a monitor block of 1024 floats turned into its event frame (as one
# float-list node, and as a JSON number per sample), the float text alone, one event
# fanned out to open pages, and a whole call over loopback HTTP, also amid
# hundreds of slow clients.
tarvo_bench(kit
  SOURCES ${CMAKE_SOURCE_DIR}/bench/kit/kit_bench.cpp
  LIBS kit_test_service tarvo_test_support)
