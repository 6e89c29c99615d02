# Account client benchmarks: record decoding, time stamps, address joining,
# the cached access credential and one exchange over loopback.
tarvo_bench(account
  SOURCES ${CMAKE_SOURCE_DIR}/bench/account/account_bench.cpp
  LIBS tarvo_account tarvo_fake_account_service)
