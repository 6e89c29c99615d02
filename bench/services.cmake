# Services: the NEC-2 deck parser on a worst-case deck against bare field
# splitting, and the deck import's size check on a sparse 1 GB file.
tarvo_bench(services
  SOURCES ${CMAKE_SOURCE_DIR}/bench/services/services_bench.cpp
  LIBS tarvo_services)
