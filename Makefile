BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS  ?= $(shell nproc)
# Ninja for a new build folder (it schedules the many small targets better); a folder keeps the generator
# it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

.PHONY: deps build test sanitize lint run bench clean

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

# The layout check (scripts/format --check) and clang-tidy (.clang-tidy) over every source of ours in the
# plain build's compile database; both run, and either failing fails. Unity files bring in the tests.
lint: deps
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@status=0; scripts/format --check || status=1; \
	run-clang-tidy-19 -j $(JOBS) -p $(BUILD) -quiet '$(CURDIR)/(core|desktop|tests|bench)/|/Unity/' \
	  >$(BUILD)/lint.log 2>&1 || { grep -E -A4 ': (error|warning):' $(BUILD)/lint.log; status=1; }; \
	exit $$status

run: build
	@if [ -x $(BUILD)/desktop/parvisel ]; then exec $(BUILD)/desktop/parvisel; \
	else echo "The desktop application is not built yet; 'make test' runs the core's tests."; fi

bench: build
	@for b in $(BUILD)/bench/bench_* $(BUILD)/desktop/bench_ui; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
