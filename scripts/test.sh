#!/usr/bin/env bash
# make test, after scripts/deps.sh test: builds every preset of PRESETS and WIN_PRESETS and the amd64
# package, runs each preset's tests (all of them, even after a failure), make lint and make
# fuzz-check, and ends with one line that sums them up, for example
#   make test: passed: x64 307 passed, 0 failed; x86 300 passed, 0 failed; ...; lint clean; fuzz clean
# Exit status 0 only when everything passed. Each preset's ctest output is also kept in
# build/test/<preset>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

PRESETS=${PRESETS-x64 x86 asan}
WIN_PRESETS=${WIN_PRESETS-win32 win64}
JOBS=${JOBS:-$(nproc)}
MAKE=${MAKE:-make}

for p in $PRESETS $WIN_PRESETS; do
  if ! { cmake --preset "$p" && cmake --build --preset "$p" --parallel "$JOBS"; }; then
    echo "make test: FAILED: the build of preset $p failed; no tests were run"
    exit 1
  fi
done
# The package install test (tests/e2e/package_test.cpp) installs the amd64 .deb of build/x64.
if [[ " $PRESETS " == *" x64 "* ]]; then
  if ! (cd build/x64 && rm -f vardock_*.deb && cpack -G DEB >/dev/null); then
    echo "make test: FAILED: the amd64 package (cpack in build/x64) could not be made; no tests were run"
    exit 1
  fi
fi

mkdir -p build/test
failed=()
summary=()
for p in $PRESETS $WIN_PRESETS; do
  log=build/test/$p.log
  ok=1
  ctest --preset "$p" 2>&1 | tee "$log" || ok=0
  [ "$ok" -eq 1 ] || failed+=("$p")
  # ctest counts a skipped test among the passed ones; it lists each under "did not run".
  counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$log" | tail -n 1)
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
  if [ -z "$counts" ]; then
    summary+=("$p did not run")
    [ "$ok" -eq 0 ] || failed+=("$p")
  elif [[ " $WIN_PRESETS " == *" $p "* ]]; then
    if [ "$ok" -eq 0 ]; then
      summary+=("wine_$p failed")
    elif [ "$skipped" -gt 0 ]; then
      summary+=("wine_$p skipped")
    else
      summary+=("wine_$p passed")
    fi
  else
    read -r nfailed total <<<"$counts"
    line="$p $((total - nfailed - skipped)) passed, $nfailed failed"
    [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
    summary+=("$line")
  fi
done

if "$MAKE" --no-print-directory lint; then
  summary+=("lint clean")
else
  summary+=("lint findings")
  failed+=(lint)
fi
if "$MAKE" --no-print-directory fuzz-check; then
  summary+=("fuzz clean")
else
  summary+=("fuzz failed")
  failed+=(fuzz)
fi

joined=$(printf '%s; ' "${summary[@]}")
joined=${joined%; }
if [ "${#failed[@]}" -eq 0 ]; then
  echo "make test: passed: $joined"
else
  echo "make test: FAILED (${failed[*]}): $joined"
  exit 1
fi
