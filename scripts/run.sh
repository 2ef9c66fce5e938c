#!/usr/bin/env bash
# make run: installs what building needs (scripts/deps.sh run), builds vardock, vardock-passwd and
# vardock-admin in build/run (no tests) and starts vardock in run/, which keeps its data file and
# settings out of the tree. While it works it shows one status line, rewritten in place on a
# terminal; the set-up's and the build's output go to build/run.log, shown only when they fail, so
# the sign-in form starts on a clean screen.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
LOG=build/run.log
mkdir -p run build
: >"$LOG"

on_terminal=0
columns=80
if [ -t 1 ]; then
  on_terminal=1
  size=$(stty size </dev/tty 2>/dev/null || true)
  # A terminal that tells no size (0 columns) keeps 80.
  [ "${size#* }" -gt 0 ] 2>/dev/null && columns=${size#* }
fi

status() {
  local line="make run: $*"
  if [ "$on_terminal" -eq 1 ]; then
    printf '\r\033[K%s' "${line:0:columns-1}"
  else
    echo "$line"
  fi
}

fail() {
  [ "$on_terminal" -eq 1 ] && echo
  cat "$LOG" >&2
  echo "make run: $1 failed (log: $LOG)" >&2
  exit 1
}

missing=$(scripts/deps.sh run --missing)
if [ -n "$missing" ]; then
  read -r -a packages <<<"$missing"
  status "installing ${#packages[@]} packages the build needs: $missing (log: $LOG)"
  scripts/deps.sh run >>"$LOG" 2>&1 </dev/null || fail "the set-up"
fi

building="building vardock, vardock-passwd and vardock-admin in build/run"
status "$building (log: $LOG)"
cmake --preset run >>"$LOG" 2>&1 </dev/null || fail "the build's configuration"
# Ninja's "[done/total]" goes onto the status line.
cmake --build --preset run --parallel "$JOBS" 2>&1 </dev/null | tee -a "$LOG" | while read -r line; do
  if [ "$on_terminal" -eq 1 ] && [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
    status "$building ${BASH_REMATCH[1]} (log: $LOG)"
  fi
done || fail "the build"

if [ "$on_terminal" -eq 1 ]; then printf '\033[H\033[2J\033[3J'; fi
cd run
exec ../build/run/vardock
