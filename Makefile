BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps build test run bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/desktop/parvisel ]; then exec $(BUILD)/desktop/parvisel; \
	else echo "The desktop application is not built yet; 'make test' runs the core's tests."; fi

bench: build
	@for b in $(BUILD)/bench/bench_* $(BUILD)/desktop/bench_ui; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
