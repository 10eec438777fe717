#!/usr/bin/env bash
# Peak resident memory of the updater's check of a stored update reply
# (bench_replymemory check: reading, parsing, the check of the reply's bytes
# against its target and the records), for replies of up to 16 MiB shaped to cost the most per byte,
# each run in a process of its own.
#
#   bench/reply_memory.sh [SIZE_MIB] [RUNS]      (defaults: 16 MiB, 3 runs)
#
# For each shape it prints the peak of every run and, as a range over the
# runs, what the check took above the process's own memory (the peak of a
# check of a one-module reply) and above the reply's own size.
# Environment: KORVANE_BENCH_BUILD (build folder, default build-bench; built
# with -DKORVANE_BENCH=ON when the driver is missing).
# Goal: at most 64 MiB above the reply's own size for every shape.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mib=${1:-16}
runs=${2:-3}
build=${KORVANE_BENCH_BUILD:-"$here/build-bench"}
driver="$build/bench/bench_replymemory"

if [ ! -x "$driver" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_replymemory >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-replymemory.XXXXXX")
trap 'rm -rf "$work"' EXIT
bytes=$((size_mib * 1024 * 1024 - 64))

# peak FILE: the peak resident size of one check, in KiB.
peak() { "$driver" check "$1" 2>/dev/null | sed -n 's/^peak_rss_kib=\([0-9]*\).*/\1/p'; }

"$driver" write tiny 0 "$work/tiny.xml"
base=()
for _ in $(seq "$runs"); do base+=("$(peak "$work/tiny.xml")"); done
base_min=$(printf '%s\n' "${base[@]}" | sort -n | head -n 1)
echo "process alone (one module): ${base[*]} KiB"
printf '%-18s %10s  %-32s %s\n' shape "reply MiB" "peak KiB (runs)" "above the process, above it and the reply (MiB)"
for shape in empty deep attributes module-attributes text value texts modules real; do
  "$driver" write "$shape" "$bytes" "$work/$shape.xml"
  reply=$(stat -c %s "$work/$shape.xml")
  peaks=()
  for _ in $(seq "$runs"); do peaks+=("$(peak "$work/$shape.xml")"); done
  lo=$(printf '%s\n' "${peaks[@]}" | sort -n | head -n 1)
  hi=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  awk -v shape="$shape" -v reply="$reply" -v lo="$lo" -v hi="$hi" -v base="$base_min" -v runs="${peaks[*]}" 'BEGIN {
    printf "%-18s %10.1f  %-32s %.0f-%.0f, %.0f-%.0f\n", shape, reply / 1048576, runs,
      (lo - base) / 1024, (hi - base) / 1024, (lo - base) / 1024 - reply / 1048576, (hi - base) / 1024 - reply / 1048576
  }'
  rm -f "$work/$shape.xml"
done
