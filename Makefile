# make run   installs what is missing, builds and starts Doskel
# make test  installs what is missing, builds and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all install configure build run test test-native test-frontend bench clean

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

clean:
	rm -rf $(BUILD) $(BUILD)-bench
