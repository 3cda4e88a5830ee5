# VAR-NOK: make run / make test / make bench / make serve / make build
SHELL := /bin/bash
JOBS ?= $(shell nproc)
NATIVE_BUILD := build/cmake-native
WASM_BUILD := build/cmake-wasm
PORT ?= 8765

.PHONY: all setup build wasm web native serve run install test bench accuracy fuzz sanitize clean

all: build

setup:
	@bash scripts/setup.sh

# core.wasm first (the page imports it), then the page (the hosts embed it), then the natives.
wasm:
	@cmake -S . -B $(WASM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(WASM_BUILD) -j $(JOBS) -- --no-print-directory

web: wasm
	@npx tsc --noEmit -p .
	@npx vite build --logLevel warn

native: web
	@cmake -S . -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(NATIVE_BUILD) -j $(JOBS) -- --no-print-directory

build: native

serve: build
	@./build/native/varnok-serve --port $(PORT)

# The studio window. `make serve` shows the same page in a browser instead.
run: setup
	@$(MAKE) --no-print-directory build
	@./build/native/varnok

# The program, its icon and the "VAR-NOK" desktop entry under ~/.local (PREFIX=… to change).
PREFIX ?= $(HOME)/.local
install: setup
	@$(MAKE) --no-print-directory build
	@bash scripts/install.sh "$(PREFIX)"

test: setup
	@$(MAKE) --no-print-directory build
	@bash scripts/run-tests.sh

bench: setup
	@$(MAKE) --no-print-directory build
	@cmake --build $(NATIVE_BUILD) --target bench
	@node scripts/bench-wasm.mjs
	@node scripts/bench-analysis-wasm.mjs
	@node scripts/bench-analysis-chromium.mjs
	@node scripts/bench-studio.mjs
	@node scripts/bench-tracks.mjs
	@node scripts/bench-project.mjs
	@node scripts/bench-input.mjs
	@node scripts/bench-export.mjs
	@node scripts/bench-separation.mjs
	@node scripts/bench-stems.mjs

# Transcription and separation scores over the shared fixtures (a measurement, not part of make test).
accuracy: build
	@node scripts/accuracy.mjs

# Every fuzz target for FUZZ_SECONDS each, one after another (build/fuzz/ keeps corpora and findings).
FUZZ_SECONDS ?= 600
fuzz: setup
	@$(MAKE) --no-print-directory web
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The native tests built with ASan + UBSan in their own folder; any report fails the test it is in.
SANITIZE_BUILD := build/cmake-sanitize
sanitize: setup
	@$(MAKE) --no-print-directory web
	@bash scripts/sanitize.sh

clean:
	rm -rf build
