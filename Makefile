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

# The program keeps its data file and settings in the working directory: run/ keeps them out of the tree.
# The set-up and the build are quiet (their log is shown only when they fail) and the screen is
# cleared, so the login form starts on a clean screen.
run:
	@mkdir -p run build
	@echo "make run: installing what is missing and building build/x64 (log: build/run.log)"
	@if ! { scripts/deps.sh && cmake --preset x64 && cmake --build --preset x64 --parallel $(JOBS); } \
	    >build/run.log 2>&1 </dev/null; then \
	  cat build/run.log >&2; echo "make run: the build failed (build/run.log)" >&2; exit 1; \
	fi
	@if [ -t 1 ]; then printf '\033[H\033[2J\033[3J'; fi; cd run && exec ../build/x64/vardock

deps:
	scripts/deps.sh

# Every preset's tests run even when an earlier one fails, so one run shows all failures. The test
# presets say what each runs: x64 all but the wine tests, asan with the sanitizers' options, win32
# and win64 the wine tests from the x64 tree.
test: deps
	for p in $(PRESETS) $(WIN_PRESETS); do \
	  cmake --preset $$p || exit 1; \
	  cmake --build --preset $$p --parallel $(JOBS) || exit 1; \
	done
	# The package install test (tests/e2e/package_test.cpp) installs the amd64 .deb of build/x64.
	cd build/x64 && rm -f vardock_*.deb && cpack -G DEB >/dev/null
	failed=""; \
	for p in $(PRESETS) $(WIN_PRESETS); do \
	  ctest --preset $$p || failed="$$failed $$p"; \
	done; \
	$(MAKE) --no-print-directory lint || failed="$$failed lint"; \
	$(MAKE) --no-print-directory fuzz-check || failed="$$failed fuzz"; \
	if [ -n "$$failed" ]; then echo "make test: tests failed in:$$failed" >&2; exit 1; fi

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
	# each with the three programs (stripped), README.md and LICENSE in a folder vardock-<build>.
	for p in $(WIN_PRESETS); do \
	  cmake --preset $$p; \
	  cmake --build --preset $$p --parallel $(JOBS); \
	  triple=$$([ $$p = win32 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32); \
	  stage=build/$$p/zip/vardock-$$p; \
	  rm -rf build/$$p/zip build/$$p/vardock-$$p.zip; \
	  mkdir -p $$stage; \
	  for exe in vardock vardock-passwd vardock-admin; do $$triple-strip -o $$stage/$$exe.exe build/$$p/$$exe.exe; done; \
	  cp README.md LICENSE $$stage/; \
	  (cd build/$$p/zip && cmake -E tar cf ../vardock-$$p.zip --format=zip vardock-$$p); \
	  cmake -E tar tvf build/$$p/vardock-$$p.zip; \
	done

# clang-format in check mode and clang-tidy (.clang-tidy, every finding an error) on every source,
# with build/x64's compile_commands.json. The benchmarks are not compiled there, so bench/ takes its
# flags from build/bench (the bench preset, configured here, built only by make bench); fuzz/ takes
# a neighbour's flags from build/x64, plus the source and test include directories. The Windows
# halves of the sources (those build/x64 does not compile) take build/win64's flags, for clang's
# mingw-w64 target with the cross-compiler's C++ headers.
LINT_DIRS = src tools tests bench fuzz
MINGW_CXX_INCLUDES = $(shell echo | x86_64-w64-mingw32-g++ -E -x c++ - -v 2>&1 \
  | sed -n '/^\#include <...>/,/^End/p' | grep '^ .*c++' | sed 's/^ */--extra-arg=-isystem/')
.PHONY: lint
lint:
	cmake --preset x64 >/dev/null
	cmake --preset bench >/dev/null
	cmake --preset win64 >/dev/null
	status=0; \
	files=$$(find $(LINT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) | sort); \
	for f in $$files; do \
	  clang-format --dry-run -Werror "$$f" >/dev/null 2>&1 || { echo "$$f: not formatted (clang-format -i $$f)" >&2; status=1; }; \
	done; \
	for f in $$files; do \
	  case $$f in \
	    *.h) ;; \
	    bench/*) echo "-p build/bench $$f";; \
	    fuzz/*) echo "-p build/x64 --extra-arg=-I$(CURDIR)/src --extra-arg=-I$(CURDIR)/tests $$f";; \
	    *) if grep -q "\"file\": \"$(CURDIR)/$$f\"" build/x64/compile_commands.json; then \
	         echo "-p build/x64 $$f"; \
	       else \
	         echo "-p build/win64 --extra-arg=--target=x86_64-w64-mingw32 $(MINGW_CXX_INCLUDES) $$f"; \
	       fi;; \
	  esac; \
	done | xargs -P $(JOBS) -L 1 clang-tidy --quiet 2>&1 \
	  | { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$$' || true; } || status=1; \
	if [ $$status -ne 0 ]; then echo "make lint: findings above" >&2; fi; \
	exit $$status

# The libFuzzer target fuzz/dialogue_fuzz.cpp (clang, ASan and UBSan, build/fuzz). `make fuzz` runs
# it for FUZZ_SECONDS from the committed corpus fuzz/corpus, keeping what it learns in
# build/fuzz/corpus; `make fuzz-check`, part of test, replays the corpus and then runs FUZZ_RUNS
# inputs from a fixed seed. A crash lands in build/fuzz/artifacts. Paths given to the target must be
# absolute or relative to where it was started (it works in a directory of its own).
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 10000
FUZZ_BIN = build/fuzz/fuzz/dialogue_fuzz
FUZZ_FLAGS = -dict=fuzz/dialogue.dict -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix=$(CURDIR)/build/fuzz/artifacts/ -print_final_stats=1
.PHONY: fuzz fuzz-build fuzz-check
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --parallel $(JOBS)
	mkdir -p build/fuzz/corpus build/fuzz/artifacts

fuzz: fuzz-build
	$(FUZZ_BIN) $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus fuzz/corpus

fuzz-check: fuzz-build
	rm -rf build/fuzz/check && mkdir -p build/fuzz/check build/fuzz/artifacts
	$(FUZZ_BIN) $(FUZZ_FLAGS) fuzz/corpus/* > build/fuzz/replay.log 2>&1 \
	  || { cat build/fuzz/replay.log; exit 1; }
	echo "fuzz: replayed $$(ls fuzz/corpus | wc -l) corpus files"
	$(FUZZ_BIN) $(FUZZ_FLAGS) -seed=1 -runs=$(FUZZ_RUNS) build/fuzz/check fuzz/corpus \
	  > build/fuzz/check.log 2>&1 || { tail -n 80 build/fuzz/check.log; exit 1; }
	grep -E '^#[0-9]+[[:space:]]+DONE|^stat::' build/fuzz/check.log
