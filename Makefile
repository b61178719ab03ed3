# meminit: `make run` builds and runs a default simulated boot; `make test` builds and runs every
# test. Both install the Debian packages the build needs first (scripts/install-deps.sh).
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test footprint clean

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

# The firmware object's size and worst-case stack depth.
footprint: build
	cmake --build $(BUILD) --target footprint

clean:
	rm -rf $(BUILD)
