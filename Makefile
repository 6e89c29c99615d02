# tarvo: the two commands a newcomer needs are `make run` and `make test`.
PRESET ?= dev
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)

.PHONY: deps configure build test tsan thread-safety fuzz bench run clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# The threaded loopback tests (protocol, links, engine and services) under ThreadSanitizer:
# only their programs are built in build/tsan.
TSAN_TARGETS ?= test_base test_protocol test_protocol_links test_engine test_engine_server test_services test_extensions_runtime
TSAN_TESTS ?= ^((protocol|protocol_links|engine|engine_server|services)\.|extensions_runtime\.ControlStore\.|base\.CallGate\.)
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@ctest --preset tsan -j $(JOBS) -R '$(TSAN_TESTS)'

# The lock annotations (base/thread_annotations.h) checked by clang 16 with
# -Wthread-safety, warnings as errors, over every library but the GTK
# window: only the libraries are built, in build/thread-safety.
thread-safety: deps
	@cmake --preset thread-safety >/dev/null
	@cmake --build --preset thread-safety -j $(JOBS)

# Fuzzes the downlink decoders, the preset format and the package path
# guard with libFuzzer (clang), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	@tests/protocol/fuzz/run-fuzz.sh $(FUZZ_SECONDS)
	@tests/services/fuzz/run-fuzz.sh $(FUZZ_SECONDS)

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
