# meminit: `make run` builds and runs a default simulated boot; `make test` builds and runs every
# test. Both install the Debian packages the build needs first (scripts/install-deps.sh).
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test clean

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

clean:
	rm -rf $(BUILD)
