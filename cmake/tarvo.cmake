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

# tarvo_test(<name> SOURCES ... LIBS ... [TIMEOUT s] [ENV ...] [SERIAL]
#            [THREADED | THREADED_CASES <regex>])
# One GoogleTest program per test folder; each case becomes a CTest test.
# SERIAL runs its cases alone, for tests whose timing a busy machine spoils.
# THREADED labels every case "threaded", THREADED_CASES only the cases
# whose CTest name matches: `make tsan` builds the programs that carry the
# label (target tarvo_threaded_tests) and runs `ctest -L threaded`.
function(tarvo_test name)
  cmake_parse_arguments(ARG "SERIAL;THREADED" "TIMEOUT;THREADED_CASES" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  tarvo_warnings(test_${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # An empty property value would be lost on the way to CTest and shift
  # the names after it, so only properties with a value are passed.
  set(properties TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_SERIAL})
  if(ARG_THREADED)
    list(APPEND properties LABELS threaded)
  endif()
  if(ARG_ENV)
    gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties} ENVIRONMENT "${ARG_ENV}")
  else()
    gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
  if(ARG_THREADED_CASES)
    # The cases are known only once the program has listed them, so the
    # label is put on by a file CTest reads after the discovered list.
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_threaded.cmake)
    file(WRITE ${label_file}
      "foreach(t IN LISTS test_${name}_TESTS)\n"
      "  if(t MATCHES [==[${ARG_THREADED_CASES}]==])\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS threaded)\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
  if(ARG_THREADED OR ARG_THREADED_CASES)
    set_property(GLOBAL APPEND PROPERTY TARVO_THREADED_TESTS test_${name})
  endif()
endfunction()

# tarvo_fuzz(<name> SOURCES ... LIBS ... [SEEDS <folder>...] [SEED_PROGRAM <target>]
#            [MAX_LEN <bytes>])
# A libFuzzer target fuzz_<name> over LLVMFuzzerTestOneInput in SOURCES,
# linked to the real libraries. Under the fuzz preset (TARVO_FUZZ, clang
# with -fsanitize=fuzzer-no-link everywhere) it gets libFuzzer's main and
# joins tarvo_fuzzers and build/fuzz/fuzz-targets.txt, which
# scripts/run-fuzz reads. Elsewhere it gets a plain main that replays the
# kept inputs, and the test fuzz.<name> runs it over the SEEDS folders.
# Seed and regression files ending in .hex hold their bytes as hex text;
# any other file is taken as it is. SEED_PROGRAM, run with a folder,
# writes more seeds into it before a fuzz run.
function(tarvo_fuzz name)
  cmake_parse_arguments(ARG "" "SEED_PROGRAM;MAX_LEN" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  if(TARVO_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  tarvo_warnings(fuzz_${name})
  if(TARVO_FUZZ)
    set(program "")
    if(ARG_SEED_PROGRAM)
      set(program "$<TARGET_FILE:${ARG_SEED_PROGRAM}>")
      add_dependencies(fuzz_${name} ${ARG_SEED_PROGRAM})
    endif()
    list(JOIN ARG_SEEDS ":" seeds)
    set_property(GLOBAL APPEND PROPERTY TARVO_FUZZ_TARGETS fuzz_${name})
    set_property(GLOBAL APPEND PROPERTY TARVO_FUZZ_LINES
      "${name}|$<TARGET_FILE:fuzz_${name}>|${ARG_MAX_LEN}|${seeds}|${program}")
  elseif(ARG_SEEDS)
    add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${ARG_SEEDS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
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
