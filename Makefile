# Thin wrapper over the CMake presets in CMakePresets.json; each build tree is build/<preset>.
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

PRESETS := x64 x86 asan
JOBS ?= $(shell nproc)
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.DEFAULT_GOAL := build
.PHONY: build run test deps

build:
	cmake --preset x64
	cmake --build --preset x64 --parallel $(JOBS)

# The program keeps its data file and settings in the working directory: run/ keeps them out of the tree.
run: build
	mkdir -p run
	cd run && ../build/x64/vardock

deps:
	scripts/deps.sh

# Every preset's tests run even when an earlier one fails, so one run shows all failures.
test: deps
	for p in $(PRESETS); do \
	  cmake --preset $$p || exit 1; \
	  cmake --build --preset $$p --parallel $(JOBS) || exit 1; \
	done
	failed=""; \
	for p in $(PRESETS); do \
	  if [ $$p = asan ]; then vars=($(SANITIZER_ENV)); else vars=(); fi; \
	  env "$${vars[@]}" ctest --preset $$p || failed="$$failed $$p"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: tests failed in:$$failed" >&2; exit 1; fi

# Not set up yet; each gets its rule with its own code (take its name off this list then).
.PHONY: bench fuzz lint package
bench fuzz lint package:
	@echo "make $@: not set up yet" >&2; exit 1
