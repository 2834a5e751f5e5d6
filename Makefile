# The front door. Every target works as the first command on a fresh Debian machine: each installs what
# it needs first (tools/deps.sh does nothing when all is there).
SHELL := /bin/bash
JOBS ?= 2
# Debian's Emscripten needs Node to find the modules Debian ships.
export NODE_PATH := /usr/share/nodejs

.PHONY: all deps build install package native wasm web test test-native test-wasm test-web test-e2e test-asan test-fuzz fuzz fuzz-build format format-check lint-web tidy bench run cluster clean

all: build

deps:
	@tools/deps.sh

build: deps wasm web native

native: deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

wasm: deps
	@cmake --preset wasm >/dev/null
	@cmake --build --preset wasm -j $(JOBS)

test: deps build
	@$(MAKE) --no-print-directory test-native test-wasm test-web test-e2e format-check lint-web tidy test-fuzz test-asan

test-native:
	@cd build && ctest --output-on-failure -j $(JOBS)

# The engine's and the server's tests, unit and integration, under AddressSanitizer and
# UndefinedBehaviorSanitizer with leaks checked at every exit, asserts on. A build folder of its own, at -O1
# so that the tests run at a useful pace.
test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@build-asan/bin/engine_tests --gtest_brief=1
	@tools/test-postgres.sh run $(CURDIR)/build-asan/test-postgres -- build-asan/bin/server_tests --gtest_brief=1
	@cd server/tests && NUBO_SANITIZED=1 NUBO_SERVER_BIN=$(CURDIR)/build-asan/bin/nubo-server \
		node --test --test-concurrency=1 .

# libFuzzer targets (engine/fuzz/, server/fuzz/): `make fuzz` runs each for FUZZ_SECONDS, starting from its
# checked-in corpus; what it finds new is kept in build-fuzz/corpus/, a failing input as build-fuzz/<target>-crash-….
FUZZ_SECONDS ?= 60
FUZZERS := json task_json room_message tokens search_query outline form mcp_request

fuzz-build:
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) >/dev/null

fuzz: deps fuzz-build
	@for f in $(FUZZERS); do \
		mkdir -p build-fuzz/corpus/$$f; \
		seeds=engine/fuzz/corpus/$$f; [ -d $$seeds ] || seeds=server/fuzz/corpus/$$f; \
		echo "fuzz: $$f for $(FUZZ_SECONDS) s"; \
		build-fuzz/bin/$${f}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build-fuzz/$$f- build-fuzz/corpus/$$f $$seeds \
			> build-fuzz/$$f.log 2>&1 || { tail -40 build-fuzz/$$f.log; exit 1; }; \
	done

# In `make test`: each fuzzer replays its corpus and then fuzzes briefly.
test-fuzz:
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=5
	@echo "fuzz: ok"

test-wasm:
	@node --test engine/wasm/tests/

# The interface, rebuilt only when its inputs changed (see the script).
web: deps wasm
	@tools/build-web.sh

test-web:
	@cd web && npx vitest run --passWithNoTests

# The interface in Debian's Chromium against the built server (build/bin/nubo-server, web/dist).
test-e2e:
	@cd web && node --test --test-concurrency=1 e2e/

format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
	@cd web && npx prettier --write --log-level warn $(WEB_FORMATTED)

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@echo "format: ok"

# clang-tidy's checks (.clang-tidy) over every C++ file the native build compiles, JOBS at a time.
tidy: native
	@grep -o '"file": "[^"]*"' build/compile_commands.json | cut -d'"' -f4 | grep -v '/build/' | sort -u | \
		xargs -P $(JOBS) -n 4 clang-tidy -p build --quiet 2>/dev/null
	@echo "tidy: ok"

# The interface's lint (React's rules of hooks among them) and its formatting.
WEB_FORMATTED := "src/**/*.{ts,tsx,css}" "e2e/**/*.mjs" "*.{ts,js}"
lint-web: deps
	@cd web && npx eslint src e2e && npx prettier --check --log-level warn $(WEB_FORMATTED)
	@echo "lint-web: ok"

bench: deps native wasm
	@build/bin/engine_bench --benchmark_min_time=0.2
	@node tools/search-bench/compare.mjs

# Installs nubo, its server, desktop entry and icon under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	@cmake --install build --prefix "$(PREFIX)"

# A .deb of the desktop app and its server, in build/.
package: build
	@cd build && cpack -G DEB

run: deps build
	@tools/run.sh

# Several server instances on one PostgreSQL behind HAProxy, on this machine (see tools/cluster.sh).
CLUSTER_INSTANCES ?= 2
CLUSTER_PORT ?= 8800
cluster: deps build
	@CLUSTER_INSTANCES=$(CLUSTER_INSTANCES) CLUSTER_PORT=$(CLUSTER_PORT) tools/cluster.sh

clean:
	rm -rf build build-wasm build-asan build-fuzz
