# meminit: `make run` builds and runs a default simulated boot; `make test` builds and runs every
# test. Both install the Debian packages the build needs first (scripts/install-deps.sh).
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

run: build
	$(BUILD)/meminit run

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

# Benchmarks of the simulated board and the sweep (Google Benchmark); never part of `make test`.
bench: build
	$(BUILD)/bench/meminit_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

clean:
	rm -rf $(BUILD)
