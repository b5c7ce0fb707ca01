# urnkeep: build, test and demonstration entry points. CMake does the building.

BUILD      ?= build
BUILD_SAN  ?= build-san
PREFIX     ?= /usr/local
DESTDIR    ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds that each fuzz target runs: `make fuzz`, and the short run inside `make test`.
FUZZ_SECONDS       ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all test unit-test sanitize-test deps demo clean format fuzz

all: $(BUILD)/urnkeep

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/urnkeep: $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j $(JOBS)

FORCE:

# Installs what a fresh Debian machine lacks (only when run as root), then builds and runs
# every test: the normal build and the AddressSanitizer/UndefinedBehaviorSanitizer build.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DURNKEEP_SANITIZE=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)
	sh tools/fuzz-run.sh $(FUZZ_SMOKE_SECONDS)

# Runs every libFuzzer target for FUZZ_SECONDS seconds (clang only; skipped loudly without it).
fuzz:
	sh tools/fuzz-run.sh $(FUZZ_SECONDS)

deps:
	@sh tools/install-deps.sh

demo: all
	@sh demo/run-demo.sh $(BUILD)/urnkeep

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SAN) build-fuzz
