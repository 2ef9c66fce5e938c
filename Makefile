# Thin wrapper over the CMake presets in CMakePresets.json; each build tree is build/<preset>.
SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

PRESETS := x64 x86 asan
# Cross-built with mingw-w64; their tests run under wine from build/x64 (test presets win32, win64).
WIN_PRESETS := win32 win64
JOBS ?= $(shell nproc)

.DEFAULT_GOAL := build
.PHONY: build run test deps

build:
	cmake --preset x64
	cmake --build --preset x64 --parallel $(JOBS)

# Installs only what building needs (scripts/deps.sh run), builds vardock, vardock-passwd and
# vardock-admin in build/run (the run preset: no tests) and starts vardock in run/ (scripts/run.sh).
run:
	@JOBS=$(JOBS) scripts/run.sh

# Everything make test, lint, fuzz and bench need, the run set included.
deps:
	scripts/deps.sh test

# Every preset's tests run even when an earlier one fails, so one run shows all failures; the last
# line sums them up (scripts/test.sh). The test presets say what each runs: x64 all but the wine
# tests, asan with the sanitizers' options, win32 and win64 the wine tests from the x64 tree.
test: deps
	PRESETS="$(PRESETS)" WIN_PRESETS="$(WIN_PRESETS)" JOBS=$(JOBS) MAKE="$(MAKE)" scripts/test.sh

# The store and whole-process benchmarks (Release, build/bench) beside raw reads, copies and GNU
# recutils; prints one table. Never part of test.
.PHONY: bench
bench: deps
	bench/run.sh

# One .deb per build: build/x64/vardock_<version>_amd64.deb and build/x86/vardock_<version>_i386.deb
# (cmake/packaging.cmake). Depends comes from dpkg-shlibdeps.
.PHONY: package
package: deps
	for p in x64 x86; do \
	  cmake --preset $$p; \
	  cmake --build --preset $$p --parallel $(JOBS); \
	  (cd build/$$p && rm -f vardock_*.deb && cpack -G DEB); \
	done
	for p in x64 x86; do dpkg-deb --info build/$$p/vardock_*.deb | grep -E '^ (Architecture|Depends|Version):'; done
	# One zip per Windows build: build/win32/vardock-win32.zip and build/win64/vardock-win64.zip,
	# each with, in a folder vardock-<build>, the three programs (stripped), the DLLs of libgcrypt
	# and libgpg-error beside them, and what the build made in build/<build>/windoc
	# (cmake/windows.cmake): README.txt for Windows, the manual pages as text, the licences.
	for p in $(WIN_PRESETS); do \
	  cmake --preset $$p; \
	  cmake --build --preset $$p --parallel $(JOBS); \
	  triple=$$([ $$p = win32 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32); \
	  stage=build/$$p/zip/vardock-$$p; \
	  rm -rf build/$$p/zip build/$$p/vardock-$$p.zip; \
	  mkdir -p $$stage; \
	  for exe in vardock vardock-passwd vardock-admin; do $$triple-strip -o $$stage/$$exe.exe build/$$p/$$exe.exe; done; \
	  cp build/$$p/libgcrypt-20.dll build/$$p/libgpg-error-0.dll $$stage/; \
	  cp -R build/$$p/windoc/. $$stage/; \
	  (cd build/$$p/zip && cmake -E tar cf ../vardock-$$p.zip --format=zip vardock-$$p); \
	  cmake -E tar tvf build/$$p/vardock-$$p.zip; \
	done

# clang-format in check mode and clang-tidy (.clang-tidy, every finding an error) on every source,
# with build/x64's compile_commands.json; `make lint CHANGED=1` (or `make lint-changed`) on the
# sources changed since main only, and for a changed header on the files that include it
# (scripts/changed-sources.sh). The benchmarks are not compiled there, so bench/ takes its
# flags from build/bench (the bench preset, configured here, built only by make bench); fuzz/ takes
# a neighbour's flags from build/x64, plus the source, tools and test include directories. The Windows
# halves of the sources (those build/x64 does not compile) take build/win64's flags, for clang's
# mingw-w64 target with the cross-compiler's C++ headers.
LINT_DIRS = src tools tests bench fuzz
MINGW_CXX_INCLUDES = $(shell echo | x86_64-w64-mingw32-g++ -E -x c++ - -v 2>&1 \
  | sed -n '/^\#include <...>/,/^End/p' | grep '^ .*c++' | sed 's/^ */--extra-arg=-isystem/')
CHANGED ?=
.PHONY: lint lint-changed
lint:
	cmake --preset x64 >/dev/null
	cmake --preset bench >/dev/null
	cmake --preset win64 >/dev/null
	status=0; \
	if [ "$(CHANGED)" = 1 ]; then \
	  files=$$(scripts/changed-sources.sh $(LINT_DIRS)); \
	  tidy=$$(scripts/changed-sources.sh --includers $(LINT_DIRS)); \
	  echo "make lint: $$(echo $$files | wc -w) sources changed since main, $$(echo $$tidy | wc -w) files for clang-tidy"; \
	else \
	  files=$$(find $(LINT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) | sort); \
	  tidy=$$files; \
	fi; \
	for f in $$files; do \
	  clang-format --dry-run -Werror "$$f" >/dev/null 2>&1 || { echo "$$f: not formatted (clang-format -i $$f)" >&2; status=1; }; \
	done; \
	for f in $$tidy; do \
	  case $$f in \
	    *.h) ;; \
	    bench/*) echo "-p build/bench $$f";; \
	    fuzz/*) echo "-p build/x64 --extra-arg=-I$(CURDIR)/src --extra-arg=-I$(CURDIR)/tools --extra-arg=-I$(CURDIR)/tests $$f";; \
	    *) if grep -q "\"file\": \"$(CURDIR)/$$f\"" build/x64/compile_commands.json; then \
	         echo "-p build/x64 $$f"; \
	       else \
	         echo "-p build/win64 --extra-arg=--target=x86_64-w64-mingw32 $(MINGW_CXX_INCLUDES) $$f"; \
	       fi;; \
	  esac; \
	done | xargs -r -P $(JOBS) -L 1 clang-tidy --quiet 2>&1 \
	  | { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$$' || true; } || status=1; \
	if [ $$status -ne 0 ]; then echo "make lint: findings above" >&2; fi; \
	exit $$status

lint-changed:
	@$(MAKE) --no-print-directory lint CHANGED=1

# The libFuzzer targets fuzz/<name>_fuzz.cpp (clang, ASan and UBSan, build/fuzz): dialogue (the
# whole program), import (vardock-admin import --csv), settings (vardock.conf's parser),
# admin_args and passwd_args (the tools' command lines). `make fuzz` runs each for FUZZ_SECONDS
# from its committed corpus fuzz/corpus/<name>, keeping what it learns in build/fuzz/corpus/<name>;
# `make fuzz-check`, part of test, replays each corpus and then runs FUZZ_RUNS inputs of each from a
# fixed seed. A crash lands in build/fuzz/artifacts. Every target but the dialogue's runs within
# libFuzzer's own memory limit (2048 MB). Paths given to a target must be absolute or relative to
# where it was started (each works in a directory of its own); the rules give them absolute.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 10000
FUZZ_TARGETS = dialogue import settings admin_args passwd_args
fuzz_bin = build/fuzz/fuzz/$(1)_fuzz
fuzz_dict = $(firstword $(wildcard fuzz/$(1).dict) $(if $(filter %_args,$(1)),fuzz/args.dict))
fuzz_flags = $(if $(call fuzz_dict,$(1)),-dict=$(CURDIR)/$(call fuzz_dict,$(1))) -timeout=10 \
  $(if $(filter dialogue,$(1)),-rss_limit_mb=4096) \
  -artifact_prefix=$(CURDIR)/build/fuzz/artifacts/$(1)- -print_final_stats=1
.PHONY: fuzz fuzz-build fuzz-check
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --parallel $(JOBS)
	mkdir -p build/fuzz/artifacts $(foreach t,$(FUZZ_TARGETS),build/fuzz/corpus/$(t))

fuzz: fuzz-build
	$(foreach t,$(FUZZ_TARGETS),$(call fuzz_bin,$(t)) $(call fuzz_flags,$(t)) \
	  -max_total_time=$(FUZZ_SECONDS) $(CURDIR)/build/fuzz/corpus/$(t) $(CURDIR)/fuzz/corpus/$(t);)

fuzz-check: fuzz-build
	for t in $(FUZZ_TARGETS); do rm -rf build/fuzz/check/$$t; mkdir -p build/fuzz/check/$$t; done
	$(foreach t,$(FUZZ_TARGETS),\
	  $(call fuzz_bin,$(t)) $(call fuzz_flags,$(t)) $(CURDIR)/fuzz/corpus/$(t)/* > build/fuzz/replay-$(t).log 2>&1 \
	    || { cat build/fuzz/replay-$(t).log; exit 1; }; \
	  echo "fuzz $(t): replayed $$(ls fuzz/corpus/$(t) | wc -l) corpus files"; \
	  $(call fuzz_bin,$(t)) $(call fuzz_flags,$(t)) -seed=1 -runs=$(FUZZ_RUNS) $(CURDIR)/build/fuzz/check/$(t) \
	    $(CURDIR)/fuzz/corpus/$(t) > build/fuzz/check-$(t).log 2>&1 || { tail -n 80 build/fuzz/check-$(t).log; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' build/fuzz/check-$(t).log;)
