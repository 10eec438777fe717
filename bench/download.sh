#!/usr/bin/env bash
# Download throughput and peak memory of QHttpDownLoadS against curl, both
# fetching the same file from the same nginx on loopback and writing it to a
# file, in the same run.
#
#   bench/download.sh [SIZE_MIB] [RUNS]      (defaults: 1024 MiB, 3 runs)
#
# Environment: KORVANE_BENCH_BUILD (build folder, default build-bench; built
# with -DKORVANE_BENCH=ON when the driver is missing).
# Goal: at least 0.8x curl's throughput, peak memory under 64 MiB for 1 GiB.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mib=${1:-1024}
runs=${2:-3}
build=${KORVANE_BENCH_BUILD:-"$here/build-bench"}
driver="$build/bench/bench_download_driver"

if [ ! -x "$driver" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_download_driver >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench-download.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/root/big.bin"
user_line=""
# As root the workers would switch to "nobody", who cannot read a private folder.
if [ "$(id -u)" -eq 0 ]; then user_line="user root root;"; fi

# start_nginx PORT: starts nginx on the port; fails when it does not answer.
start_nginx() {
  cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$1;
    root $work/root;
  }
}
CONF
  /usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$1/big.bin"; then return 0; fi
    if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  kill -TERM "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}

# A free port: another program may hold the one picked, so try a few.
port=""
for _ in $(seq 10); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "nginx did not start:" >&2; cat "$work/error.log" >&2; exit 1; }
url="http://127.0.0.1:$port/big.bin"
cat "$work/root/big.bin" >/dev/null # into the page cache for both clients

# run NAME COMMAND...: prints "seconds peak_kib"
run() {
  local out="$work/out.bin" start end
  rm -f "$out"
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@" "$out" >/dev/null 2>&1
  end=$(date +%s.%N)
  cmp -s "$out" "$work/root/big.bin" || { echo "download differs from the served file" >&2; exit 1; }
  rm -f "$out"
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $(tail -n 1 "$work/time.txt")"
}

results="$work/results.txt"
: >"$results"
for i in $(seq "$runs"); do
  read -r secs kib < <(run curl -s "$url" -o)
  echo "curl $i $secs $kib" >>"$results"
  read -r secs kib < <(run "$driver" "$url")
  echo "QHttpDownLoadS $i $secs $kib" >>"$results"
done

awk -v mib="$size_mib" '
  BEGIN { printf "%-15s %4s %9s %10s %10s\n", "client", "run", "seconds", "MB/s", "peak MiB" }
  {
    mbs = mib * 1.048576 / $3
    printf "%-15s %4d %9.3f %10.0f %10.1f\n", $1, $2, $3, mbs, $4 / 1024
    if (mbs > best[$1]) best[$1] = mbs
    if ($4 > peak[$1]) peak[$1] = $4
  }
  END {
    printf "best of the runs: curl %.0f MB/s, QHttpDownLoadS %.0f MB/s (%.2fx curl); peak memory curl %.1f MiB, QHttpDownLoadS %.1f MiB\n",
      best["curl"], best["QHttpDownLoadS"], best["QHttpDownLoadS"] / best["curl"], peak["curl"] / 1024, peak["QHttpDownLoadS"] / 1024
  }' "$results"
