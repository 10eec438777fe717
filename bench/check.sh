#!/usr/bin/env bash
# What a check of a 1,000-module reply costs against nginx on loopback, and
# what fetching and checking the trust metadata adds to it: the whole check
# (bench_check_driver: the query, the trust metadata fetched beside it, the
# reply's parse and check, the records) of a first run (nothing trusted
# kept) and of a later run (the same timestamp found again), beside the
# reply's download alone (bench_download_driver), in turn, RUNS times each.
# With OTHER, the build folder of an earlier version whose check verified a
# signed feed statement in the reply instead (built with -DKORVANE_BENCH=ON
# from that version's sources with this driver added, and
# -DKORVANE_UPDATE_PUBLIC_KEYS naming OTHER/bench-keys/feed.pub), that
# version's check of the same modules runs in the same turns. BASE and
# OTHER_BASE are builds of the same sources without a root (without keys):
# their check refuses the reply at once, after the query and the parse, and
# is the part that the trust check (the feed check) adds nothing to.
#
#   bench/check.sh [RUNS] [OTHER] [BASE OTHER_BASE]      (default: 10 runs)
#
# Environment: KORVANE_BENCH_BUILD (build folder, default build-bench; it is
# configured with -DKORVANE_BENCH=ON and a root of keys made once in
# BUILD/bench-keys/). Prints each run's seconds, then the medians, and the
# size of the metadata. Run it in a network namespace of its own
# (unshare -n) when other tests use the loopback ports.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-10}
other=${2:-}
base=${3:-}
other_base=${4:-}
build=${KORVANE_BENCH_BUILD:-"$here/build-bench"}
modules=1000

keys="$build/bench-keys"
mkdir -p "$build"
if [ ! -s "$keys/1.root.json" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${KORVANE_JOBS:-$(nproc)}" --target korvane-pack >/dev/null
  rm -rf "$keys"
  mkdir -m 700 "$keys"
  for name in root targets online; do
    "$build/tools/korvane-pack/korvane-pack" keygen "$keys/$name.key" >"$keys/$name.pub" 2>/dev/null
  done
  "$build/tools/korvane-pack/korvane-pack" root new --root-key "$keys/root.pub" --root-threshold 1 \
    --targets-key "$keys/targets.pub" --targets-threshold 1 --snapshot-key "$keys/online.pub" \
    --timestamp-key "$keys/online.pub" -o "$keys/1.root.json.new" 2>/dev/null
  "$build/tools/korvane-pack/korvane-pack" root sign "$keys/1.root.json.new" "$keys/root.key" 2>/dev/null
  mv "$keys/1.root.json.new" "$keys/1.root.json"
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=OFF \
  "-DKORVANE_UPDATE_ROOT=$keys/1.root.json" >/dev/null
cmake --build "$build" --parallel "${KORVANE_JOBS:-$(nproc)}" --target korvane-pack bench_check_driver bench_download_driver >/dev/null
pack="$build/tools/korvane-pack/korvane-pack"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-check.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The modules: each with the attributes of the reply format and a
# description of about 200 characters with some UTF-8, every package a small
# one of its own name.
mkdir -p "$work/release/source"
printf '<setup/>\n' >"$work/release/source/Setup.xml"
"$pack" create "$work/release/source" "$work/release/module.fzip" >/dev/null 2>&1
manifest() { # with-audience
  local i description
  printf '{ '
  if [ "$1" = 1 ]; then
    printf '"for": { "product": "", "platform": "x86", "languages": ["en-US"], "versions": ["0.0.0.0", "99999.99999.99999.99999"] },\n'
  fi
  printf '"modules": [\n'
  for ((i = 0; i < modules; i++)); do
    description="Faster rendering, café naïve 中文 & fixes $i. Faster rendering, café naïve 中文 & fixes $i. Faster rendering, café naïve 中文 & fixes $i. Faster rendering and fixes $i."
    [ "$i" -eq 0 ] || printf ',\n'
    printf '{ "name": "Module %d", "title": "Module %d", "version": "12.1.%d.1200", "description": "%s", "package": "module-%d.fzip", "regkey": "k%d", "level": "1", "module_type": "plugin", "plugin": true, "isnew": false, "iscommon": false, "parent": "", "update_mode": 1, "isInternalService": "FALSE", "forcedUpgrade": false, "SilentInstall": false }' \
      "$i" "$i" "$i" "$description" "$i" "$i"
  done
  printf '\n] }\n'
}
for ((i = 0; i < modules; i++)); do cp "$work/release/module.fzip" "$work/release/module-$i.fzip"; done

user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root root;"; fi
# serve NAME: nginx for the service in $work/NAME (its root/ and update-reply.xml),
# on a free port, which it leaves in $port.
port=""
serve() {
  local base="$work/$1"
  for port in $(shuf -i 20000-60000 -n 20); do
    sed -e "s|@USER@|$user_line|; s|@BASE@|$base|g; s|@PORT@|$port|; s|@REPLY_RATE@|0|; s|@RATE@|0|" \
      "$here/tests/support/nginx.conf.in" >"$base/nginx.conf"
    /usr/sbin/nginx -p "$base/" -c "$base/nginx.conf" -e "$base/error.log" >/dev/null 2>>"$base/error.log" &
    pids+=($!)
    local tries
    for tries in $(seq 50); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
      kill -0 "${pids[-1]}" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "check.sh: nginx did not start (see $base/error.log)" >&2
  return 1
}

mkdir -p "$work/trust/root/addons"
serve trust
trust_port=$port
manifest 1 >"$work/release/feed.json"
"$pack" release "$work/release/feed.json" "http://127.0.0.1:$trust_port/addons/targets" "$keys/targets.key" \
  -o "$work/trust/root/addons" >/dev/null 2>&1
"$pack" freshen "$work/trust/root/addons" "$keys/online.key" "$keys/online.key" --root "$keys/1.root.json" >/dev/null 2>&1
cp "$work/trust/root/addons/targets/replies/feed.xml" "$work/trust/update-reply.xml"
metadata_bytes=$(du -cb "$work/trust/root/addons/metadata/timestamp.json" \
  "$work/trust/root/addons/metadata/"*.snapshot.json "$work/trust/root/addons/metadata/"*.targets.json \
  | tail -n 1 | cut -f1)

if [ -n "$other" ]; then
  mkdir -p "$work/feed/root"
  serve feed
  feed_port=$port
  manifest 0 >"$work/release/feed-only.json"
  "$other/tools/korvane-pack/korvane-pack" feed "$work/release/feed-only.json" "http://127.0.0.1:$feed_port/packages" \
    "$other/bench-keys/feed.key" -o "$work/feed/update-reply.xml" >/dev/null 2>&1
fi

seconds() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'; }
# The seconds of a check that offered every module, else "failed".
checked() { sed -n "s/^modules=$modules seconds=\([0-9.]*\)\$/\1/p" | grep . || echo failed; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The seconds of a check, whatever it found.
refused() { # port driver
  { env XDG_STATE_HOME="$work/fresh" TMPDIR="$work/tmp" KORVANE_UPDATE_HOST="127.0.0.1:$1" "$2" 2>/dev/null || true; } | seconds
}
check() { # port state-home driver
  { env XDG_STATE_HOME="$2" TMPDIR="$work/tmp" KORVANE_UPDATE_HOST="127.0.0.1:$1" "$3" 2>/dev/null || true; } | checked
}
mkdir -p "$work/tmp" "$work/kept"
: >"$work/first" ; : >"$work/later" ; : >"$work/download" ; : >"$work/feed.times" ; : >"$work/feed-download"
: >"$work/base" ; : >"$work/other-base"
# The later runs find what one run kept.
check "$trust_port" "$work/kept" "$build/bench/bench_check_driver" >/dev/null
printf '%-6s %-12s %-12s %-12s %-12s %-12s\n' run first later download feed feed-download
for ((run = 1; run <= runs; run++)); do
  rm -rf "$work/fresh"
  mkdir -p "$work/fresh"
  first=$(check "$trust_port" "$work/fresh" "$build/bench/bench_check_driver")
  later=$(check "$trust_port" "$work/kept" "$build/bench/bench_check_driver")
  download=$("$build/bench/bench_download_driver" "http://127.0.0.1:$trust_port/addons/get_addons.php/get_addons.php" \
    "$work/tmp/reply.xml" 2>/dev/null | seconds)
  feed=- feed_download=-
  if [ -n "$other" ]; then
    rm -rf "$work/fresh"
    mkdir -p "$work/fresh"
    feed=$(check "$feed_port" "$work/fresh" "$other/bench/bench_check_driver")
    feed_download=$("$other/bench/bench_download_driver" "http://127.0.0.1:$feed_port/addons/get_addons.php/get_addons.php" \
      "$work/tmp/reply.xml" 2>/dev/null | seconds)
    echo "$feed" >>"$work/feed.times"
    echo "$feed_download" >>"$work/feed-download"
  fi
  if [ -n "$base" ]; then
    rm -rf "$work/fresh"
    mkdir -p "$work/fresh"
    refused "$trust_port" "$base/bench/bench_check_driver" >>"$work/base"
    refused "$feed_port" "$other_base/bench/bench_check_driver" >>"$work/other-base"
  fi
  echo "$first" >>"$work/first"; echo "$later" >>"$work/later"; echo "$download" >>"$work/download"
  printf '%-6s %-12s %-12s %-12s %-12s %-12s\n' "$run" "${first:-failed}" "${later:-failed}" "$download" "$feed" "$feed_download"
done
printf '%-6s %-12s %-12s %-12s' median "$(median <"$work/first")" "$(median <"$work/later")" "$(median <"$work/download")"
if [ -n "$other" ]; then printf ' %-12s %-12s' "$(median <"$work/feed.times")" "$(median <"$work/feed-download")"; fi
if [ -n "$base" ]; then
  printf '\nrefused at once: this build %s, the other %s (medians)' "$(median <"$work/base")" "$(median <"$work/other-base")"
fi
printf '\nreply: %s bytes; trust metadata a first run fetches: %s bytes\n' \
  "$(stat -c %s "$work/trust/update-reply.xml")" "$metadata_bytes"
