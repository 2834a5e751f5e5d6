# The front door. `make test` and `make run` work as the first command on a fresh Debian machine.
SHELL := /bin/bash
JOBS ?= 2
# Debian's Emscripten needs Node to find the modules Debian ships.
export NODE_PATH := /usr/share/nodejs

.PHONY: all deps build native wasm test test-native test-wasm format format-check bench run clean

all: build

deps:
	@tools/deps.sh

build: native wasm

native:
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

wasm:
	@cmake --preset wasm >/dev/null
	@cmake --build --preset wasm -j $(JOBS)

test: deps build
	@$(MAKE) --no-print-directory test-native test-wasm format-check

test-native:
	@cd build && ctest --output-on-failure -j $(JOBS)

test-wasm:
	@node --test engine/wasm/tests/

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@echo "format: ok"

bench: deps native
	@build/bin/engine_bench --benchmark_min_time=0.2

run: deps build
	@tools/run.sh

clean:
	rm -rf build build-wasm
