# meminit: `make run` builds and runs a default simulated boot; `make test` builds and runs every
# test. Both install the Debian packages the build needs first (scripts/install-deps.sh).
BUILD ?= build
CMAKE_FLAGS ?=
# The make targets are the developers' way in: warnings are errors (`make run MEMINIT_WERROR=OFF`
# to only warn). A plain `cmake -S . -B build` leaves them warnings.
MEMINIT_WERROR ?= ON

.PHONY: all deps configure build run test web sanitize fuzz fuzz-smoke footprint bench clean

all: build

deps:
	@scripts/install-deps.sh

# Configured every time (quick when nothing changed), so that a build folder made by hand or
# before the option existed gets the make targets' warning setting too.
configure: | deps
	cmake -S . -B $(BUILD) -G Ninja -DMEMINIT_WERROR=$(MEMINIT_WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

run: build
	$(BUILD)/meminit run

test: build web
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)
	$(MAKE) --no-print-directory fuzz-smoke

# The web page (web/): the module, the board and the commands compiled to WebAssembly by Debian's
# emscripten in a build folder of its own, the built files written beside web/index.html. The
# JavaScript optimizer finds Debian's acorn through NODE_PATH; a user who cannot write to the
# system's emscripten cache gets one inside the build folder.
WEB_BUILD ?= build-web
WEB_CMAKE_FLAGS ?=
WEB_FIGURES_SET = tests/data/spd/ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex \
  tests/data/spd/ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex
WEB_ENV = NODE_PATH=/usr/share/nodejs \
  $(if $(shell test -w /usr/share/emscripten/cache && echo writable),,EM_CACHE=$(CURDIR)/$(WEB_BUILD)/emscripten-cache)
web: | deps
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DMEMINIT_WERROR=$(MEMINIT_WERROR) $(WEB_CMAKE_FLAGS) >/dev/null
	$(WEB_ENV) cmake --build $(WEB_BUILD)
	@node scripts/web-figures.js web $(WEB_FIGURES_SET)

# The host tests and meminit under clang's AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build folder of their own; any finding fails the run.
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# Builds without the firmware boot the image of $(BUILD) on the firmware engine.
FIRMWARE_IMAGE = -DMEMINIT_FIRMWARE_IMAGE_PATH=$(CURDIR)/$(BUILD)/firmware/meminit_image.bin
sanitize: build
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DMEMINIT_FIRMWARE=OFF \
	  -DMEMINIT_WERROR=$(MEMINIT_WERROR) \
	  $(FIRMWARE_IMAGE) \
	  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_FLAGS)"
	cmake --build build-sanitize
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j$$(nproc)

# The libFuzzer targets (clang, with AddressSanitizer and UndefinedBehaviorSanitizer) in a build
# folder of their own: `make test` runs each for FUZZ_SMOKE_RUNS inputs, `make fuzz` for
# FUZZ_RUNS (default one minute's worth each).
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
FUZZ_SMOKE_RUNS ?= 2000
FUZZ_RUNS ?= 200000
fuzz-smoke: build
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DMEMINIT_FIRMWARE=OFF \
	  -DMEMINIT_WERROR=$(MEMINIT_WERROR) \
	  $(FIRMWARE_IMAGE) \
	  -DMEMINIT_FUZZ=ON -DMEMINIT_FUZZ_RUNS=$(FUZZ_SMOKE_RUNS) "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build build-fuzz --target fuzz_spd_file fuzz_cold_boot fuzz_resume_boot \
	  fuzz_firmware_boot fuzz_inspect
	ctest --test-dir build-fuzz --output-on-failure -R '^fuzz_' -j4
fuzz: build
	$(MAKE) --no-print-directory fuzz-smoke FUZZ_SMOKE_RUNS=$(FUZZ_RUNS)

# The firmware object's size and worst-case stack depth.
footprint: build
	cmake --build $(BUILD) --target footprint

# Benchmarks of the simulated board and the sweep (Google Benchmark); never part of `make test`.
bench: build
	$(BUILD)/bench/meminit_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

clean:
	rm -rf $(BUILD) $(WEB_BUILD) build-sanitize build-fuzz build-release-g build-release-clang
	rm -f web/meminit.js web/meminit.wasm web/meminit-single.js web/examples.js
