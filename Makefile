# Front door of the project. `make test` is what CI runs: the suite, the
# suite again under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer, the soak and fault runs, and each fuzz target briefly.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 180
SOAK_SECONDS ?= 60

.PHONY: all deps build test unit-test sanitize asan tsan fuzz fuzz-quick bench demo clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

test: unit-test sanitize fuzz-quick

unit-test: build
	VORKEL_SOAK_SECONDS=$(SOAK_SECONDS) ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

sanitize: asan tsan

asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DVORKEL_SANITIZE=address,undefined
	cmake --build $(BUILD)-asan -j$(JOBS)
	VORKEL_SOAK_SECONDS=10 ctest --test-dir $(BUILD)-asan --output-on-failure -j$(JOBS)

# Every test, the threaded ones (ring, workers, end-to-end, soak) above all.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORKEL_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1 VORKEL_SOAK_SECONDS=20 ctest --test-dir $(BUILD)-tsan \
	    --output-on-failure -j$(JOBS)

fuzz: deps
	sh tools/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

fuzz-quick: deps
	sh tools/run-fuzz.sh $(BUILD)-fuzz 30

bench: deps
	cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)-release -j$(JOBS)
	sh tools/run-bench.sh $(BUILD)-release

# The main job: the plug-in running inside the host program.
demo: build
	sh tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-release
