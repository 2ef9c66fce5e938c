#!/usr/bin/env bash
# make bench: builds the Release benchmarks in build/bench (the bench preset), runs the store
# benchmark and the whole-process one (with GNU recutils beside it, which scripts/deps.sh installs),
# and prints one table with the machine it ran on. Everything it writes stays in build/bench/results.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/bench
OUT=$BUILD/results

if ! command -v recsel >/dev/null || ! command -v recdel >/dev/null; then
  echo "bench: GNU recutils is missing; scripts/deps.sh installs it" >&2
  exit 1
fi

cmake --preset bench
cmake --build --preset bench --parallel "$(nproc)"

mkdir -p "$OUT"
rm -f "$OUT/rows.md"
"$BUILD/bench/vardock_bench_store" --rows="$OUT/rows.md" \
  --benchmark_out="$OUT/store.json" --benchmark_out_format=json
# The sign-in's four outcomes at the real cost: their medians must agree within the noise.
"$BUILD/bench/vardock_bench_signin" --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$OUT/signin.json" --benchmark_out_format=json
# The import is measured for the 32-bit build too when build/x86 has its tool (make test builds it).
admin32=()
if [ -x build/x86/vardock-admin ]; then admin32=(--admin32="$PWD/build/x86/vardock-admin"); fi
if ! command -v sqlite3 >/dev/null; then
  echo "bench: sqlite3 is missing (apt-get install sqlite3); the import rows are skipped" >&2
fi
"$BUILD/bench/vardock_bench_process" --rows="$OUT/rows.md" "${admin32[@]}" \
  --benchmark_out="$OUT/process.json" --benchmark_out_format=json

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -PT "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2 }')
{
  echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $mem memory, Linux $(uname -r), registers in ${TMPDIR:-/tmp} ($fs)."
  echo "Times are per operation, the mean of the iterations of one run; files are read warm (page cache)."
  echo
  echo "| benchmark | records | time per op | records/s | MB/s | peak RSS | beside it, same run | ratio | goal |"
  echo "|---|---|---|---|---|---|---|---|---|"
  cat "$OUT/rows.md"
} >"$OUT/table.md"
echo
cat "$OUT/table.md"
