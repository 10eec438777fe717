#!/usr/bin/env bash
# Delta packages on real data: pairs of consecutive releases of large programs
# from the Debian archive, unpacked from their .deb files and packed with
# korvane-pack create as a publisher would. For each pair: the full package,
# korvane-pack's delta (size, time and peak memory to make and to apply, as the
# updater applies it, from a kept package and from a kept image), zstd's --patch-from between the same two images (the
# generic dictionary delta), a diff of the unpacked content file by file
# (bsdiff per changed file, xz for new files), the time a full download of
# the package takes at 10 MB/s, and both roads end to end on this machine: a
# full download at 10 MB/s and the package's extraction, against the delta's
# download at 10 MB/s, its application and the extraction from the image.
#
#   bench/delta.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR: a Release build configured with -DKORVANE_BENCH=ON (for
# bench_delta_apply). WORK_DIR (default: a new temporary folder, removed at the
# end) keeps the downloads and the packages between runs; nothing of it belongs
# in the repository. The .deb files are fetched with apt-get download, so the
# versions must still be in the suites apt reaches; KORVANE_DELTA_PAIRS
# replaces the built-in list ("package old-version new-version" per line).
# KORVANE_DELTA_MAKE_RUNS (default 2) and KORVANE_DELTA_APPLY_RUNS (default 5,
# also the extractions)
# set the runs behind each range; with no make runs the deltas of an earlier
# run in WORK_DIR are applied again and the make columns stay empty. Needs
# zstd, bsdiff, xz, GNU time.
set -euo pipefail

build=$(cd "${1:?usage: bench/delta.sh BUILD_DIR [WORK_DIR]}" && pwd)
pack="$build/tools/korvane-pack/korvane-pack"
apply="$build/bench/bench_delta_apply"
for tool in "$pack" "$apply"; do
  [ -x "$tool" ] || { echo "delta.sh: $tool is missing (a build with -DKORVANE_BENCH=ON)" >&2; exit 2; }
done
for tool in zstd bsdiff xz /usr/bin/time apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "delta.sh: $tool is missing" >&2; exit 2; }
done
if [ -n "${2:-}" ]; then
  mkdir -p "$2"; work=$(cd "$2" && pwd)
else
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fi
make_runs=${KORVANE_DELTA_MAKE_RUNS:-2}
apply_runs=${KORVANE_DELTA_APPLY_RUNS:-5}
pairs=${KORVANE_DELTA_PAIRS:-"libreoffice-core 4:7.4.7-1+deb12u13 4:7.4.7-1+deb12u14
libwebkit2gtk-4.1-0 2.50.6-1~deb12u1 2.50.6-1~deb12u2
libnode108 18.20.4+dfsg-1~deb12u2 18.20.4+dfsg-1~deb12u3
postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1"}

# "seconds peak-KiB" of one run of a command, its output thrown away.
measure() { /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null 2>"$work/cmd.err" || { cat "$work/cmd.err" >&2; return 1; }; cat "$work/time.out"; }
# min-max of a column of numbers, with a format.
range() { sort -n | awk -v f="$1" 'NR==1{lo=$1} {hi=$1} END{printf f "–" f, lo, hi}'; }
mb() { awk -v b="$1" 'BEGIN{printf "%.2f", b/1e6}'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.1f %%", 100*a/b}'; }

# A package from a .deb, as a publisher packs one: links go (the container
# cannot carry them), everything else is packed at the default preset.
package_of() {
  local name=$1 version=$2 tag=$3
  local deb
  mkdir -p "$work/debs" "$work/tree" "$work/pkg"
  deb=$(ls "$work/debs/${name}_"*"${version#*:}"_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$work/debs" && apt-get download -q "$name=$version" >/dev/null)
    deb=$(ls "$work/debs/${name}_"*"${version#*:}"_*.deb | head -n 1)
  fi
  if [ ! -f "$work/pkg/$tag.fzip" ]; then
    rm -rf "$work/tree/$tag"; mkdir -p "$work/tree/$tag"
    dpkg-deb -x "$deb" "$work/tree/$tag"
    find "$work/tree/$tag" -type l -delete
    "$pack" create "$work/tree/$tag" "$work/pkg/$tag.fzip"
    "$apply" image "$work/pkg/$tag.fzip" "$work/pkg/$tag.image"
  fi
}

# The diff of the unpacked content: each file of the new tree against the
# file of the same name in the old one (bsdiff), new files through xz,
# unchanged files as nothing.
content_diff() {
  local old=$1 new=$2 out=$3
  rm -rf "$out"; mkdir -p "$out"
  (cd "$new" && find . -type f) | while read -r file; do
    local key; key=$(printf '%s' "$file" | md5sum | cut -c1-16)
    if [ -f "$old/$file" ]; then
      cmp -s "$old/$file" "$new/$file" || bsdiff "$old/$file" "$new/$file" "$out/$key"
    else
      xz -9e -c "$new/$file" > "$out/$key"
    fi
  done
}

echo "machine: $(nproc) processors; load before: $(uptime | sed 's/.*load average: //')"
printf '| Pair | Package | Image | Delta | Ratio | Make | Make peak | Apply from the package (base, apply) | Apply from an image (base, apply) | Apply peak | patch-from | Ratio | Make | Make peak | Apply | Apply peak | Content diff | Ratio | Make | Download at 10 MB/s | Full road | Delta road from the package | from an image |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
while read -r name old new; do
  [ -n "$name" ] || continue
  a="$name-$old"; b="$name-$new"; a=${a//[:~+]/_}; b=${b//[:~+]/_}
  package_of "$name" "$old" "$a"
  package_of "$name" "$new" "$b"
  full=$(stat -c %s "$work/pkg/$b.fzip"); image=$(stat -c %s "$work/pkg/$b.image")
  delta="$work/pkg/$a-to-$b.fzdelta"; zpatch="$work/pkg/$a-to-$b.zst"

  : > "$work/make.t"; : > "$work/zmake.t"; : > "$work/apply.t"; : > "$work/zapply.t"
  : > "$work/iapply.t"; : > "$work/steps.t"; : > "$work/isteps.t"; : > "$work/ext.t"; : > "$work/iext.t"
  for _ in $(seq 1 "$make_runs"); do
    rm -f "$delta"; measure "$pack" delta "$work/pkg/$a.fzip" "$work/pkg/$b.fzip" -o "$delta" >> "$work/make.t"
    measure zstd -q -f -19 --long=31 --patch-from="$work/pkg/$a.image" "$work/pkg/$b.image" -o "$zpatch" >> "$work/zmake.t"
  done
  "$pack" delta-check "$work/pkg/$a.fzip" "$delta" "$work/pkg/$b.fzip" >/dev/null
  for _ in $(seq "$apply_runs"); do
    measure "$apply" apply "$work/pkg/$a.fzip" "$delta" "$work/rebuilt.image" >> "$work/apply.t"
    "$apply" apply "$work/pkg/$a.fzip" "$delta" "$work/rebuilt.image" >> "$work/steps.t"
    measure "$apply" apply-image "$work/pkg/$a.image" "$delta" "$work/rebuilt.image" >> "$work/iapply.t"
    "$apply" apply-image "$work/pkg/$a.image" "$delta" "$work/rebuilt.image" >> "$work/isteps.t"
    measure zstd -q -f -d --long=31 --patch-from="$work/pkg/$a.image" "$zpatch" -o "$work/zrebuilt.image" >> "$work/zapply.t"
  done
  cmp -s "$work/rebuilt.image" "$work/pkg/$b.image"
  for _ in $(seq "$apply_runs"); do
    rm -rf "$work/out"; mkdir "$work/out"
    measure "$pack" extract "$work/pkg/$b.fzip" "$work/out" >> "$work/ext.t"
    rm -rf "$work/out"; mkdir "$work/out"
    measure "$apply" extract-image "$work/rebuilt.image" "$work/out" >> "$work/iext.t"
  done
  rm -rf "$work/out"
  cmp -s "$work/zrebuilt.image" "$work/pkg/$b.image"

  content_seconds=–
  if [ "$make_runs" -gt 0 ] || [ ! -d "$work/content-$a" ]; then
    start=$(date +%s.%N)
    content_diff "$work/tree/$a" "$work/tree/$b" "$work/content-$a"
    content_seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN{printf "%.0f", e-s}')
  fi
  content=$(cat "$work/content-$a"/* 2>/dev/null | wc -c)

  dsize=$(stat -c %s "$delta"); zsize=$(stat -c %s "$zpatch")
  steps() { awk '{b+=$2; a+=$5} END{printf "%.1f, %.1f", b/NR, a/NR}' "$1"; }
  median() { cut -d' ' -f1 "$1" | sort -n | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
  road() { awk -v d="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%.1f", d/1e7+a+b}'; }
  made() { if [ -s "$1" ]; then cut -d' ' -f"$2" "$1" | awk -v d="$3" '{print $1/d}' | range %.0f; else echo –; fi; }
  printf '| %s %s → %s | %s MB | %s MB | %s MB | %s | %s s | %s MiB | %s s (%s) | %s s (%s) | %s MiB | %s MB | %s | %s s | %s MiB | %s s | %s MiB | %s MB | %s | %s s | %s s | %s s | %s s | %s s |\n' \
    "$name" "$old" "$new" "$(mb "$full")" "$(mb "$image")" "$(mb "$dsize")" "$(pct "$dsize" "$full")" \
    "$(made "$work/make.t" 1 1)" "$(made "$work/make.t" 2 1024)" \
    "$(cut -d' ' -f1 "$work/apply.t" | range %.1f)" "$(steps "$work/steps.t")" \
    "$(cut -d' ' -f1 "$work/iapply.t" | range %.1f)" "$(steps "$work/isteps.t")" \
    "$(cat "$work/apply.t" "$work/iapply.t" | cut -d' ' -f2 | awk '{print $1/1024}' | range %.0f)" \
    "$(mb "$zsize")" "$(pct "$zsize" "$full")" \
    "$(made "$work/zmake.t" 1 1)" "$(made "$work/zmake.t" 2 1024)" \
    "$(cut -d' ' -f1 "$work/zapply.t" | range %.1f)" "$(cut -d' ' -f2 "$work/zapply.t" | awk '{print $1/1024}' | range %.0f)" \
    "$(mb "$content")" "$(pct "$content" "$full")" "$content_seconds" \
    "$(awk -v b="$full" 'BEGIN{printf "%.1f", b/1e7}')" \
    "$(road "$full" "$(median "$work/ext.t")" 0)" \
    "$(road "$dsize" "$(median "$work/apply.t")" "$(median "$work/iext.t")")" \
    "$(road "$dsize" "$(median "$work/iapply.t")" "$(median "$work/iext.t")")"
done <<< "$pairs"
echo "load after: $(uptime | sed 's/.*load average: //')"
