# urnkeep: build, test and demonstration entry points. CMake does the building.

BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_BENCH ?= build-bench
PREFIX     ?= /usr/local
DESTDIR    ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
BINDIR     ?= $(PREFIX)/bin
MANDIR     ?= $(PREFIX)/share/man
DOCDIR     ?= $(PREFIX)/share/doc/urnkeep
# Seconds that each fuzz target runs: `make fuzz`, and the short run inside `make test`.
FUZZ_SECONDS       ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all test deps demo bench clean format install uninstall fuzz

all: $(BUILD)/urnkeep

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD)/urnkeep: $(BUILD)/Makefile FORCE
	cmake --build $(BUILD) -j $(JOBS)

FORCE:

# Installs what a fresh Debian machine lacks (only when run as root), then builds and runs
# every test: the normal build, a short run of each fuzz target, and the
# AddressSanitizer/UndefinedBehaviorSanitizer build.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	sh tools/fuzz-run.sh $(FUZZ_SMOKE_SECONDS)
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DURNKEEP_SANITIZE=ON
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Runs every libFuzzer target for FUZZ_SECONDS seconds (clang only; skipped loudly without it).
fuzz:
	sh tools/fuzz-run.sh $(FUZZ_SECONDS)

deps:
	@sh tools/install-deps.sh

demo: all
	@sh demo/run-demo.sh $(BUILD)/urnkeep

# The performance benchmark: urnkeep against the I/O floor and sort(1), in an optimised build of
# its own. Not part of `make test`.
bench:
	cmake -S . -B $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DURNKEEP_TESTS=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target urnkeep_bench
	$(BUILD_BENCH)/bench/urnkeep_bench $(BENCH_ARGS)

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_BENCH) build-fuzz

# Installs the binary, the manual page urnkeep(1), an example control file and example systemd
# units (their program path follows BINDIR). PREFIX and DESTDIR work as usual:
#     make install PREFIX=/usr DESTDIR=/tmp/stage
install: all
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR)/man1 $(DESTDIR)$(DOCDIR)/systemd
	install -m 755 $(BUILD)/urnkeep $(DESTDIR)$(BINDIR)/urnkeep
	install -m 644 doc/urnkeep.1 $(DESTDIR)$(MANDIR)/man1/urnkeep.1
	install -m 644 doc/urnkeep.ctl.example $(DESTDIR)$(DOCDIR)/urnkeep.ctl.example
	for unit in doc/systemd/*.service doc/systemd/*.timer; do \
	    sed 's|/usr/local/bin/urnkeep|$(BINDIR)/urnkeep|g' $$unit \
	        > $(DESTDIR)$(DOCDIR)/systemd/$${unit##*/} && \
	    chmod 644 $(DESTDIR)$(DOCDIR)/systemd/$${unit##*/} || exit 1; \
	done

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/urnkeep $(DESTDIR)$(MANDIR)/man1/urnkeep.1
	rm -rf $(DESTDIR)$(DOCDIR)
