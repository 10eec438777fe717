#!/usr/bin/env bash
# Extraction of a package of about 200 MB decoded, against xz decoding the same
# section to /dev/null: wall time and peak memory (best of three runs each),
# then the checksum throughput (bench_unzip, when built) and the package
# checked against its target and extracted by path twice against from one
# open file (bench_checkextract, when built).
#
#   bench/bench_unzip.sh BUILD_DIR [MEGABYTES]
#
# BUILD_DIR is a Release build; configure it with -DKORVANE_BENCH=ON to get the
# checksum and check-and-extract figures too. KORVANE_BENCH_KEEP=DIR keeps the
# package in DIR for runs of your own.
set -euo pipefail

build=$(cd "${1:?usage: bench/bench_unzip.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-200}
pack="$build/tools/korvane-pack/korvane-pack"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Deterministic content of mixed compressibility: text, structured binary
# records and random bytes, in files of 5 MB.
python3 - "$work/tree" "$megabytes" <<'PY'
import os, random, struct, sys
root, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(1978)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(5000)]
os.makedirs(root)
size = 5 * 1000 * 1000
for n in range(megabytes // 5):
    folder = os.path.join(root, "part%02d" % (n // 10))
    os.makedirs(folder, exist_ok=True)
    kind = n % 4
    if kind in (0, 1):
        data = ' '.join(rng.choice(words) for _ in range(size // 5)).encode()[:size]
    elif kind == 2:
        data = b''.join(struct.pack('<IIf', i, (i * 7919) & 0xFFFF, rng.random()) for i in range(size // 12))
    else:
        data = rng.randbytes(size)
    with open(os.path.join(folder, "file%03d.bin" % n), "wb") as f:
        f.write(data)
PY

"$pack" create "$work/tree" "$work/package.fzip"
length=$(python3 -c 'import struct,sys; print(struct.unpack("<I", open(sys.argv[1],"rb").read(20)[16:20])[0])' "$work/package.fzip")
tail -c +29 "$work/package.fzip" | head -c "$length" > "$work/section.lzma"
decoded=$(du -sb "$work/tree" | cut -f1)
echo "package: $(stat -c %s "$work/package.fzip") bytes, section $length bytes, decoded $decoded bytes"

best() { sort -n -k1,1 | head -n 1; }
runs=3
: > "$work/xz.times"
: > "$work/unzip.times"
for _ in $(seq $runs); do
  /usr/bin/time -f "%e %M" -o "$work/t" xz --format=lzma -dc "$work/section.lzma" > /dev/null
  cat "$work/t" >> "$work/xz.times"
  rm -rf "$work/out"
  /usr/bin/time -f "%e %M" -o "$work/t" "$pack" extract "$work/package.fzip" "$work/out"
  cat "$work/t" >> "$work/unzip.times"
done
cmp <(cat "$work"/out/part*/file*.bin) <(cat "$work"/tree/part*/file*.bin) || { echo "extraction differs" >&2; exit 1; }

read -r xz_s xz_kb < <(best < "$work/xz.times")
read -r unzip_s unzip_kb < <(best < "$work/unzip.times")
xz_peak_kb=$(sort -n -k2,2 "$work/xz.times" | tail -n 1 | cut -d' ' -f2)
unzip_peak_kb=$(sort -n -k2,2 "$work/unzip.times" | tail -n 1 | cut -d' ' -f2)
awk -v xs="$xz_s" -v us="$unzip_s" -v xk="$xz_peak_kb" -v uk="$unzip_peak_kb" -v d="$decoded" 'BEGIN {
  printf "xz --format=lzma -dc > /dev/null: %.2f s (%.1f MB/s decoded), peak %.1f MiB\n", xs, d / xs / 1e6, xk / 1024
  printf "korvane-pack extract (Unzip2):    %.2f s (%.1f MB/s decoded), peak %.1f MiB\n", us, d / us / 1e6, uk / 1024
  printf "wall time ratio: %.3f (goal <= 1.10); peak memory goal <= 32 MiB\n", us / xs
}'

if [ -x "$build/bench/bench_unzip" ]; then
  "$build/bench/bench_unzip" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi

if [ -x "$build/bench/bench_checkextract" ]; then
  KORVANE_BENCH_PACKAGE="$work/package.fzip"
  export KORVANE_BENCH_PACKAGE
  "$build/bench/bench_checkextract" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
  if [ -n "${KORVANE_BENCH_KEEP:-}" ]; then
    mkdir -p "$KORVANE_BENCH_KEEP"
    cp "$work/package.fzip" "$KORVANE_BENCH_KEEP/"
  fi
fi
