# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Most tests spend their time waiting for a peer, a page or a timer: on a small machine four at once.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$((n < 4 ? 4 : n)))

.PHONY: deps configure build run test test-asan fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# With no service hosts configured (neither in the environment nor at build time) the program runs
# against the local demo service; otherwise against the configured service.
# The demo also needs its far end and voices.
run: configure
	@if [ -n "$$KT_API_HOST1" ] || ! grep -q '^KT_API_HOST1:STRING=$$' $(BUILD_DIR)/CMakeCache.txt; then \
	  cmake --build $(BUILD_DIR) -j $(JOBS) --target keltrano-voice && scripts/run-program $(BUILD_DIR); else \
	  cmake --build $(BUILD_DIR) -j $(JOBS) --target keltrano-voice kt-demo-farend kt-demo-sounds && \
	  scripts/demo-service $(BUILD_DIR); fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of its own,
# without the tests that host the web engine (label "webengine"; the README names them). Leaks
# are not reported: Qt and liblinphone keep process-lifetime allocations. The web engine's own
# library frees some objects with a size other than the one it made them with (seen in every test
# whose shell makes the browser): that check is off, as it cannot be told apart by library.
# tests/support/ubsan.supp names the one UBSan report that comes from outside our code (and why).
ASAN_BUILD_DIR ?= build-asan
test-asan: deps
	@test -f $(ASAN_BUILD_DIR)/build.ninja || cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_SANITIZE=ON
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	@cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/tests/support/ubsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800 -LE webengine

# libFuzzer targets under the sanitizers, in a build folder of their own, each run for FUZZ_SECONDS.
# FUZZ_STACK=1: the SIP stack's belle-sip instrumented too (scripts/build-fuzz-stack), for the
# engine target.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_STACK ?= 0
fuzz: deps
	@scripts/install-fuzz-deps
	@test -f $(FUZZ_BUILD_DIR)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_FUZZ=ON
	@cmake --build $(FUZZ_BUILD_DIR) --target fuzz-targets -j $(JOBS)
	@[ "$(FUZZ_STACK)" != 1 ] || scripts/build-fuzz-stack $(FUZZ_BUILD_DIR) $(JOBS)
	@scripts/run-fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
