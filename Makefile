# Front door of the project. `make test` is what CI runs: the suite, the
# suite again under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer, the soak and fault runs, each fuzz target briefly, the
# release archive's own binaries, and the README's commands on a bare Debian
# 12; it ends with one line for each phase. `make check` runs the plain suite
# alone, for the daily edit-build-test loop. Each target installs the Debian
# packages it needs first (tools/install-deps.sh, as root); on a machine
# without make, `sh make.sh TARGET` installs make and runs it.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 180
SOAK_SECONDS ?= 60
# The test command's builds treat every compiler warning as an error.
WERROR ?= -DVORKEL_WERROR=ON
DIST ?= dist
VERSION := $(shell sed -n "s/^project.vorkel VERSION \([0-9.]*\).*/\1/p" CMakeLists.txt)
ROOT := $(filter 0,$(shell id -u))
# Each test has its own time limit; one added without gets this one.
CTEST = ctest --timeout 300 --output-on-failure

# The phases of `make test`, in order, each NAME:TARGET; a new phase is one
# more entry here (and its target below). TEST_PHASES=plain:unit-test in the
# environment runs only the first.
TEST_PHASES ?= plain:unit-test asan:asan tsan:tsan fuzz:fuzz-quick wine:wine-test \
	dist-test:dist-test bare:bare-test

.PHONY: all deps build test check unit-test sanitize asan tsan fuzz fuzz-quick wine-test dist \
	dist-test bare-test bench demo demo-build try format clean

all: build

deps:
	@sh tools/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)
	cmake --build $(BUILD) -j$(JOBS)

# Every phase runs, also after one has failed; a temporary folder of its own
# holds what the tests make and is removed at the end.
# As root it installs every set first; otherwise what it lacks is skipped.
test:
	@sh tools/install-deps.sh $(if $(ROOT),all,build)
	@sh tools/run-phases.sh "$(MAKE)" $(TEST_PHASES)

check: deps
	@sh tools/run-phases.sh "$(MAKE)" plain:unit-test

unit-test: build
	VORKEL_SOAK_SECONDS=$(SOAK_SECONDS) $(CTEST) --test-dir $(BUILD) -j$(JOBS)

sanitize: asan tsan

asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DVORKEL_SANITIZE=address,undefined $(WERROR)
	cmake --build $(BUILD)-asan -j$(JOBS)
	VORKEL_SOAK_SECONDS=10 $(CTEST) --test-dir $(BUILD)-asan -j$(JOBS)

# Every test, the threaded ones (ring, workers, end-to-end, soak) above all.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_SANITIZE=thread $(WERROR)
	cmake --build $(BUILD)-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 VORKEL_SOAK_SECONDS=20 $(CTEST) --test-dir $(BUILD)-tsan \
	    -j$(JOBS)

fuzz:
	@sh tools/install-deps.sh fuzz
	sh tools/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

fuzz-quick:
	@sh tools/install-deps.sh fuzz
	sh tools/run-fuzz.sh $(BUILD)-fuzz 30 $(WERROR)

# The Windows port layer and workers, and win.xpl in a host program,
# cross-compiled and run under Wine with pseudo-terminals as COM ports.
# Installs Wine and the cross compiler when root (a failed install then fails
# the build); skipped, with a note, when they are missing and cannot be
# installed. WIN_XPL: another win.xpl to run (the release archive's).
wine-test: build
	@if sh tools/install-deps.sh wine || [ "$$(id -u)" -eq 0 ]; then \
	    cmake -S . -B $(BUILD)-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	        -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) && \
	    cmake --build $(BUILD)-win -j$(JOBS) && \
	    VORKEL_PLUGIN_PATH=$(WIN_XPL) timeout 900 sh tests/wine/run.sh \
	        $(BUILD)/tools/wine-panels/wine_panels $(BUILD)-win/tests/wine/vorkel_wine_tests.exe \
	        $(BUILD)-win/host/vorkel_wine_e2e.exe; \
	else \
	    echo "wine-test skipped: Wine or the MinGW cross compiler is missing"; \
	fi

# The release archive $(DIST)/vorkel-$(VERSION)-linux-windows.zip: its Linux
# side built in a Debian 11 root (made once, as root, and kept in
# /var/cache/vorkel-dist), its Windows side with this machine's MinGW.
dist:
	JOBS=$(JOBS) sh tools/dist.sh $(DIST) $(WERROR)

# The archive as a user unpacks it: its layout and binaries, the commands of
# its INSTALL.txt and of the README run as written, then the end-to-end and
# soak tests once more, loading the archive's lin.xpl, and the Windows
# end-to-end tests under Wine on the archive's win.xpl. The archive needs
# root: without it the phase is skipped, with a note.
ifneq ($(ROOT),)
dist-test: dist build wine-test
	sh tests/e2e/check_release.sh $(DIST)/vorkel-$(VERSION)-linux-windows.zip $(BUILD)/dist-unpacked
	sh tests/e2e/check_first_steps.sh $(DIST)/vorkel-$(VERSION)-linux-windows.zip README.md tests/e2e/xplane
	VORKEL_PLUGIN_PATH=$(abspath $(BUILD)/dist-unpacked/vorkel/64/lin.xpl) \
	    VORKEL_SOAK_SECONDS=$(SOAK_SECONDS) $(CTEST) --test-dir $(BUILD) -L '^(e2e|soak)$$' \
	    -j$(JOBS)
	VORKEL_PLUGIN_PATH=$(abspath $(BUILD)/dist-unpacked/vorkel/64/win.xpl) timeout 600 \
	    sh tests/wine/run.sh $(BUILD)/tools/wine-panels/wine_panels \
	    $(BUILD)-win/host/vorkel_wine_e2e.exe
else
dist-test:
	@echo "dist-test skipped: the release archive needs root (debootstrap, chroot): run make dist-test as root"
endif

# The README's two commands on a bare Debian 12 (debootstrap's minbase, kept
# in /var/cache/vorkel-bare): the demo, the tests' first phase, and make
# dist alone, each from nothing installed. Needs root, as dist-test does.
ifneq ($(ROOT),)
bare-test:
	sh tests/e2e/check_bare_debian.sh $(JOBS)
else
bare-test:
	@echo "bare-test skipped: a Debian root needs root (debootstrap, chroot): run make bare-test as root"
endif

bench: deps
	cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release -DVORKEL_THREAD_CHECKS=OFF
	cmake --build $(BUILD)-release -j$(JOBS)
	sh tools/run-bench.sh $(BUILD)-release

# The main job: the plug-in running inside the host program, in a release
# build of its own with what the demo needs and nothing else.
DEMO_BUILD = $(BUILD)-demo
DEMO_TARGETS = vorkel_plugin vorkel-host vorkel-panel vorkel-try
demo-build:
	@sh tools/install-deps.sh demo
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DVORKEL_RELEASE_ONLY=ON >/dev/null
	cmake --build $(DEMO_BUILD) -j$(JOBS) --target $(DEMO_TARGETS)

demo: demo-build
	sh tools/demo.sh $(DEMO_BUILD)

# A user's own vorkel.ini on virtual panels: make try FILE=path/to/vorkel.ini,
# and optionally XPLANE= (the X-Plane folder), DATAREFS= (vorkel-host's
# datarefs file) and SCRIPT= (a script in place of the screen).
TRY_USAGE = usage: make try FILE=path/to/vorkel.ini [XPLANE=X-Plane folder] [DATAREFS=file] [SCRIPT=file]
ifeq ($(FILE),)
try:
	@echo "$(TRY_USAGE)" >&2; exit 2
else
try: demo-build
	$(DEMO_BUILD)/tools/vorkel-try/vorkel-try "$(FILE)" $(if $(XPLANE),--xplane "$(XPLANE)") \
	    $(if $(DATAREFS),--datarefs "$(DATAREFS)") $(if $(SCRIPT),--script "$(SCRIPT)")
endif

# Lays every C++ source out in the tree's style (.clang-format).
format:
	@command -v clang-format >/dev/null || { echo "clang-format is missing (apt-get install clang-format)"; exit 1; }
	find src memsim tests tools bench firmware -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-release $(BUILD)-win \
	    $(DEMO_BUILD) $(DIST)
