BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
TSAN_BUILD ?= build-tsan
JOBS  ?= $(shell nproc)
# Ninja for a new build folder (it schedules the many small targets better); a folder keeps the generator
# it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

.PHONY: deps build test sanitize clang tsan lint run bench clean check-all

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

# The core and its tests built with clang against libc++, in a folder of their own. The document reader
# links poppler's C++ interface, which Debian builds against libstdc++, so this build runs the plain
# build's reader.
clang: deps
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target parvisel-docs-reader
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(CLANG_BUILD) $(call generator,$(CLANG_BUILD)) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVISEL_LIBCXX=ON \
	  -DPARVISEL_DOCS_READER=$(abspath $(BUILD))/desktop/parvisel-docs-reader >/dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

# The suite built with ThreadSanitizer in a folder of its own. Qt is not instrumented, so only the tests
# whose threads meet in our own code run: the core's, and the shell's jobs (see tests/tsan.supp for what
# of the system's libraries is not checked).
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(call generator,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPARVISEL_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -LE e2e

# The layout check and clang-tidy over every source in the plain build's compile database. clang-tidy takes
# long on few cores, so .ci/run runs only the layout check; `make check-all` runs this whole.
lint: deps
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@status=0; scripts/format --check || status=1; \
	run-clang-tidy-19 -j $(JOBS) -p $(BUILD) -quiet '$(CURDIR)/(core|desktop|tests|bench)/|/Unity/' \
	  >$(BUILD)/lint.log 2>&1 || { grep -E -A4 ': (error|warning):' $(BUILD)/lint.log; status=1; }; \
	exit $$status

# Everything .ci/run checks and what it leaves out for time on few cores.
check-all: test sanitize lint clang tsan

run: build
	@if [ -x $(BUILD)/desktop/parvisel ]; then exec $(BUILD)/desktop/parvisel; \
	else echo "The desktop application is not built yet; 'make test' runs the core's tests."; fi

bench: build
	@for b in $(BUILD)/bench/bench_* $(BUILD)/desktop/bench_ui; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CLANG_BUILD) $(TSAN_BUILD)
