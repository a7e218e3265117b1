# make run   installs what is missing, builds and starts Doskel
# make test  installs what is missing, builds and runs every test
# make fuzz  builds the fuzz targets with clang and the sanitizers and runs
#            each for FUZZ_SECONDS (default 60)
# make test-asan  builds the program and its tests with AddressSanitizer and
#            UndefinedBehaviorSanitizer in their own folder and runs the unit
#            and end-to-end tests
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all install configure build run test test-native test-frontend bench fuzz test-asan clean

all: build

install:
	bash scripts/install-deps.sh

configure: install
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/doskel --host-local

test: build
	bash scripts/run-tests.sh $(BUILD)

bench: install
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOSKEL_BUILD_BENCH=ON -DDOSKEL_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD)-bench

# The fuzz build has a folder of its own; only the libraries the targets
# link are built, not the window.
fuzz: install
	@if [ ! -f $(BUILD)-fuzz/build.ninja ]; then cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-15 \
		-DCMAKE_CXX_COMPILER=clang++-15 -DDOSKEL_BUILD_FUZZ=ON -DDOSKEL_BUILD_TESTS=OFF; fi
	nice -n 15 cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_all
	bash scripts/run-fuzz.sh $(BUILD)-fuzz

# Its own build folder, since every object differs.
test-asan: install
	@if [ ! -f $(BUILD)-asan/build.ninja ]; then cmake -S . -B $(BUILD)-asan -G Ninja -DDOSKEL_SANITIZE=ON; fi
	nice -n 15 cmake --build $(BUILD)-asan -j $(JOBS)
	bash scripts/run-asan-tests.sh $(BUILD)-asan

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-asan
