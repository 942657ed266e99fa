# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# With no service hosts configured (neither in the environment nor at build time) the program runs
# against the local demo service; otherwise against the configured service.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target keltrano-voice
	@if [ -n "$$KT_API_HOST1" ] || ! grep -q '^KT_API_HOST1:STRING=$$' $(BUILD_DIR)/CMakeCache.txt; then \
	  scripts/run-program $(BUILD_DIR); else scripts/demo-service $(BUILD_DIR); fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD_DIR)
