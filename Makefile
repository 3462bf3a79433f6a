# Two commands do everything on a fresh Debian machine:
#   make run    install what is missing, build the front end and the app, start it
#   make test   build the test configuration and run every suite (C++, front end, end to end)
SHELL := /bin/bash
BUILD ?= build
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)

.PHONY: all deps run build build-test test test-cpp test-ui test-e2e bench clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVI_TESTS=ON -DNORVI_AUTOMATION=ON

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norvi

build-test: deps $(TEST_BUILD)/build.ninja
	ninja -C $(TEST_BUILD) -j $(JOBS)

test-cpp: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

test-ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm test; fi

test-e2e: build-test
	@if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh $(TEST_BUILD); fi

# Every suite runs even when an earlier one fails; the target fails if any did.
test: build-test
	@status=0; \
	$(MAKE) --no-print-directory test-cpp || status=1; \
	$(MAKE) --no-print-directory test-ui || status=1; \
	$(MAKE) --no-print-directory test-e2e || status=1; \
	exit $$status

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVI_BENCH=ON
	ninja -C $(BUILD) -j $(JOBS)
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); fi

clean:
	rm -rf $(BUILD) $(TEST_BUILD) ui/dist
