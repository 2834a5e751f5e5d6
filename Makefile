# The front door. `make test` and `make run` work as the first command on a fresh Debian machine.
SHELL := /bin/bash
JOBS ?= 2
# Debian's Emscripten needs Node to find the modules Debian ships.
export NODE_PATH := /usr/share/nodejs

.PHONY: all deps build native wasm web test test-native test-wasm test-web test-e2e format format-check bench run clean

all: build

deps:
	@tools/deps.sh

build: wasm web native

native:
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

wasm:
	@cmake --preset wasm >/dev/null
	@cmake --build --preset wasm -j $(JOBS)

test: deps build
	@$(MAKE) --no-print-directory test-native test-wasm test-web test-e2e format-check

test-native:
	@cd build && ctest --output-on-failure -j $(JOBS)

test-wasm:
	@node --test engine/wasm/tests/

# The interface: the engine module is copied in so the bundler fingerprints it like any other asset.
web: wasm
	@mkdir -p web/src/engine/generated
	@cp build-wasm/engine/nubo-engine.mjs build-wasm/engine/nubo-engine.wasm web/src/engine/generated/
	@cd web && npm run --silent build
	@# The desktop app embeds its own build, in which isDesktop is true.
	@cd web && VITE_NUBO_DESKTOP=1 npx vite build --logLevel warn --outDir dist-desktop

test-web:
	@cd web && npx vitest run --passWithNoTests

# The interface in Debian's Chromium against the built server (build/bin/nubo-server, web/dist).
test-e2e:
	@cd web && node --test --test-concurrency=1 e2e/

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@echo "format: ok"

bench: deps native wasm
	@build/bin/engine_bench --benchmark_min_time=0.2
	@node tools/search-bench/compare.mjs

run: deps build
	@tools/run.sh

clean:
	rm -rf build build-wasm
