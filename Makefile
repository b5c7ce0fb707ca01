# urnkeep: build, test and demonstration entry points. CMake does the building.

BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_REL  ?= build-release
BUILD_BENCH ?= build-bench
PREFIX     ?= /usr/local
DESTDIR    ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Where `make deb` leaves the Debian package and its build records.
DEB_OUT    ?= build-deb
# Seeds of `make sim`: SEEDS seeds from FROM on; SEED=n runs that one seed alone (DETAIL=1 tells
# every call it made and the files it left).
SEEDS      ?= 10000
FROM       ?= 1
# Seconds that each fuzz target runs: `make fuzz`, and the short run inside `make test`.
FUZZ_SECONDS       ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all test deps demo bench clean format install uninstall fuzz deb release-test sim

# The program alone: a C++20 compiler, CMake and make are all it needs.
all: $(BUILD)/urnkeep

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/urnkeep: $(BUILD)/CMakeCache.txt FORCE
	cmake --build $(BUILD) -j $(JOBS) --target urnkeep

FORCE:

# Installs what a fresh Debian machine lacks (only when run as root), then builds and runs
# every test: the normal build, a short run of each fuzz target, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, and an optimised build with the
# distribution's hardening flags. Warnings are errors in all of them.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DURNKEEP_TESTS=ON \
	    -DURNKEEP_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	sh tools/fuzz-run.sh $(FUZZ_SMOKE_SECONDS)
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DURNKEEP_SANITIZE=ON \
	    -DURNKEEP_TESTS=ON -DURNKEEP_WERROR=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory release-test

# A Release build with the flags a Debian package is built with (dpkg-buildflags: fortify,
# stack protector, relro, bindnow), its tests included.
release-test:
	BUILD_REL=$(BUILD_REL) JOBS=$(JOBS) sh tools/release-build.sh

# Runs every libFuzzer target for FUZZ_SECONDS seconds (clang only; skipped loudly without it).
fuzz:
	sh tools/fuzz-run.sh $(FUZZ_SECONDS)

deps:
	@sh tools/install-deps.sh

# The seeded simulation of a node (tests/sim), as many seeds as asked, on JOBS processes; each
# seed that breaks a promise is printed with the command that runs it again, and run twice more.
sim: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target urnkeep_sim
	$(BUILD)/tests/sim/urnkeep_sim $(if $(SEED),--seed $(SEED) $(if $(DETAIL),--detail),--seeds $(SEEDS) --from $(FROM) --jobs $(JOBS))

# Builds the program quietly (the build's output is shown only when it fails), then shows the
# demonstration; its published pages stay in $(BUILD)/demo-pages.
demo:
	@mkdir -p $(BUILD)
	@{ { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo; } && \
	   cmake --build $(BUILD) -j $(JOBS) --target urnkeep; } >$(BUILD)/demo-build.log 2>&1 || \
	   { cat $(BUILD)/demo-build.log; exit 1; }
	@sh demo/run-demo.sh $(BUILD)/urnkeep $(BUILD)/demo-pages

# The performance benchmark: urnkeep against the I/O floor and sort(1), in an optimised build of
# its own. Not part of `make test`.
bench:
	cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DURNKEEP_TESTS=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target urnkeep_bench
	$(BUILD_BENCH)/bench/urnkeep_bench $(BENCH_ARGS)

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_REL) $(BUILD_BENCH) $(DEB_OUT) build-fuzz

# The Debian package, built from a clean copy of the committed tree (tools/make-deb.sh); the
# .deb and its build records end up in $(DEB_OUT)/.
deb:
	DEB_OUT=$(DEB_OUT) sh tools/make-deb.sh

# Installs the stripped binary, the manual page urnkeep(1), the example control file, the systemd
# units (not enabled; their program path follows PREFIX) and the logrotate file, by the install
# rules of CMakeLists.txt. PREFIX and DESTDIR work as usual:
#     make install PREFIX=/usr DESTDIR=/tmp/stage
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes what the last `make install` from this build directory installed (give it the same
# DESTDIR).
uninstall:
	@[ -f $(BUILD)/install_manifest.txt ] || { echo "nothing installed from $(BUILD)"; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f
