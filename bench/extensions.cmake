# Extension host: cost of a budgeted call, the budget hook, and the
# bounded pattern functions against Lua's own; catalog loading and a
# cached require. Extension runtime: the runners' per-block and
# per-sample costs and the media inputs, each beside a bare peer.
tarvo_bench(extensions
  SOURCES ${CMAKE_SOURCE_DIR}/bench/extensions/host_bench.cpp ${CMAKE_SOURCE_DIR}/bench/extensions/catalog_bench.cpp
          ${CMAKE_SOURCE_DIR}/bench/extensions/runtime_bench.cpp
  LIBS tarvo_extensions_runtime)
