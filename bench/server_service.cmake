# Server service: a monitor block of 2048 floats from OnMonitorBlock through
# the event emitter into the kit's event stream, beside the kit's bare
# Emit of the same payload, and a list of 10,000 stations as one event.
tarvo_bench(server_service
  SOURCES ${CMAKE_SOURCE_DIR}/bench/server_service/server_events_bench.cpp
  LIBS tarvo_services tarvo_kit)
