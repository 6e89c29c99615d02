# Reference data: the catalog listing builder on worst-case listings (the
# catalog message may hold 100,000 of them), the transmitter configuration
# and display-name builders, and the table look-ups by text.
tarvo_bench(reference
  SOURCES ${CMAKE_SOURCE_DIR}/bench/reference/reference_bench.cpp
  LIBS tarvo_reference)
