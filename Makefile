BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS  ?= $(shell nproc)
# Ninja for a new build folder (it schedules the many small targets better); a folder keeps the generator
# it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

.PHONY: deps build test sanitize tsan run bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of its own; the
# end-to-end tests of the whole program in an X server are built and run in the plain build only.
sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) $(call generator,$(SANITIZE_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPARVISEL_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE e2e

# The suite built with ThreadSanitizer in a folder of its own. Qt is not instrumented, so only the tests
# whose threads meet in our own code run: the core's, and the shell's jobs (see tests/tsan.supp for what
# of the system's libraries is not checked).
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(call generator,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPARVISEL_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -LE e2e

run: build
	@if [ -x $(BUILD)/desktop/parvisel ]; then exec $(BUILD)/desktop/parvisel; \
	else echo "The desktop application is not built yet; 'make test' runs the core's tests."; fi

bench: build
	@for b in $(BUILD)/bench/bench_* $(BUILD)/desktop/bench_ui; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD)
