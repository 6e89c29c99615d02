# tarvo: the two commands a newcomer needs are `make run` and `make test`.
PRESET ?= dev
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)

.PHONY: deps configure build test tsan thread-safety fuzz format format-check bench run clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# The threaded tests under ThreadSanitizer: the test programs labelled
# "threaded" (tarvo_test THREADED or THREADED_CASES in their CMakeLists.txt)
# are built in build/tsan, and the cases that carry the label are run.
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target tarvo_threaded_tests
	@ctest --preset tsan -j $(JOBS) -L '^threaded$$'

# The lock annotations (base/thread_annotations.h) checked by clang 16 with
# -Wthread-safety, warnings as errors, over every library but the GTK
# window: only the libraries are built, in build/thread-safety.
thread-safety: deps
	@cmake --preset thread-safety >/dev/null
	@cmake --build --preset thread-safety -j $(JOBS)

# Every fuzz target (tarvo_fuzz in the tests' CMakeLists.txt) built under
# the fuzz preset in build/fuzz and run with libFuzzer (clang-16) for
# FUZZ_SECONDS each: scripts/run-fuzz.
FUZZ_SECONDS ?= 60
fuzz: deps
	@JOBS=$(JOBS) scripts/run-fuzz $(FUZZ_SECONDS)

# The C++ sources as .clang-format has them: format-check changes nothing
# and fails on the first file that differs; format rewrites them.
FORMAT_FILES = git ls-files -z -- '*.cpp' '*.h'
format-check: deps
	@$(FORMAT_FILES) | xargs -0 clang-format-16 --dry-run -Werror
format: deps
	@$(FORMAT_FILES) | xargs -0 clang-format-16 -i

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@echo "benchmarks built in build/release (bench_*)"

# Builds only the program and starts it (a window when a display is present).
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target tarvo
	@$(BUILD)/src/app/tarvo

clean:
	rm -rf build
