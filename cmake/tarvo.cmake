# Helpers shared by every subsystem's CMakeLists.txt.

# tarvo_library(<name> SOURCES ... DEPS ... [PKG ...])
# Makes the static library tarvo_<name> from the folder's sources. Every
# library sees src/ as its include root, so includes read "base/error.h".
function(tarvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(tarvo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tarvo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(tarvo_${name} PUBLIC tarvo_${dep})
  endforeach()
  target_link_libraries(tarvo_${name} PUBLIC ${ARG_LIBS})
  tarvo_warnings(tarvo_${name})
  set_property(GLOBAL APPEND PROPERTY TARVO_LIBRARIES tarvo_${name})
endfunction()

# tarvo_test(<name> SOURCES ... LIBS ... [TIMEOUT s] [ENV ...] [SERIAL])
# One GoogleTest program per test folder; each case becomes a CTest test.
# SERIAL runs its cases alone, for tests whose timing a busy machine spoils.
function(tarvo_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  tarvo_warnings(test_${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENV}" RUN_SERIAL ${ARG_SERIAL})
endfunction()

function(tarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wimplicit-fallthrough)
  if(TARVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tarvo_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program.
function(tarvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
  tarvo_warnings(bench_${name})
endfunction()
