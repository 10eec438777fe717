# A cached Debian root made with debootstrap, in which the checkout is built
# and tested: sourced by scripts/i386 and scripts/trixie, which set
#
#   name    the prefix of their messages ("i386")
#   root    where the root is kept (outside the checkout)
#   arch    its Debian architecture; suite  its Debian release
#   build   the build tree in the checkout ("build-i386")
#   jobs    parallel jobs; here  the checkout
#
# and then call root_main with their arguments. The root is made once, from the
# Debian mirror that the host's apt sources name; the marker file
# ".korvane-root-made" is written last, so a root without it (debootstrap
# interrupted) is made again. Making the root and installing into it hold an
# exclusive flock on "<root>.lock", builds and tests a shared one, so several
# checkouts can use one root at once. Builds and tests run in a mount and a
# network namespace of their own (only the loopback device up), with the
# checkout bound at /korvane and /proc, /dev, /dev/pts, /dev/shm and a private
# /tmp bound in: nothing stays mounted however the run ends.

marker=.korvane-root-made
inside=/korvane

root_usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

# The host's apt sources in either format, as apt itself finds them
# (apt-config: Dir::Etc::sourcelist and Dir::Etc::sourceparts).
host_source_files() {
  local SOURCELIST="" SOURCEPARTS="" f
  eval "$(apt-config shell SOURCELIST Dir::Etc::sourcelist/f SOURCEPARTS Dir::Etc::sourceparts/d 2>/dev/null)"
  [ -z "$SOURCELIST" ] || [ ! -f "$SOURCELIST" ] || echo "$SOURCELIST"
  [ -n "$SOURCEPARTS" ] || return 0
  shopt -s nullglob
  for f in "$SOURCEPARTS"/*.list "$SOURCEPARTS"/*.sources; do
    [ -f "$f" ] && echo "$f"
  done
  shopt -u nullglob
}

# The URI of the host's Debian archive: "main", the first "deb" entry with a
# release suite (a name without "-": bookworm, trixie, sid) and the component
# main; "security", the first one with a "<release>-security" suite. Empty
# when the sources have none.
host_uri() { # main|security
  local want=$1 files=()
  mapfile -t files < <(host_source_files)
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v want="$want" '
    function pick(uri, list, components,   n, s, i) {
      if (uri == "" || (" " components " ") !~ / main /) return ""
      n = split(list, s, /[ \t]+/)
      for (i = 1; i <= n; i++) {
        if (want == "security" && s[i] ~ /^[a-z]+-security$/) return uri
        if (want == "main" && s[i] ~ /^[a-z]+$/) return uri
      }
      return ""
    }
    function paragraph(   r, ok) {
      ok = (types == "" || (" " types " ") ~ / deb /) && enabled != "no"
      if (ok && (r = pick(uris, suites, components)) != "") { print r; found = 1 }
      uris = ""; suites = ""; components = ""; types = ""; enabled = ""
      return found
    }
    function rest(line) { sub(/^[^:]*:[ \t]*/, "", line); return line }
    FNR == 1 && paragraph() { exit }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/ && paragraph()) exit
      if ($1 == "Types:") types = rest($0)
      if ($1 == "URIs:") uris = $2
      if ($1 == "Suites:") suites = rest($0)
      if ($1 == "Components:") components = rest($0)
      if ($1 == "Enabled:") enabled = tolower($2)
      next
    }
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
      c = ""
      for (j = i + 2; j <= NF; j++) c = c " " $j
      if ((r = pick($i, $(i + 1), c)) != "") { print r; found = 1; exit }
    }
    END { if (!found) paragraph() }
  ' "${files[@]}"
}

# Nothing of the root may be mounted on the host before it is removed.
unmounted() {
  if awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "$name: something is mounted below $root; not touching it" >&2
    return 1
  fi
}

# debootstrap writes to its log only: while it works, a line every 15 seconds
# tells how long it has taken and what it is doing.
debootstrap_with_progress() { # log arguments...
  local log=$1 pid status=0 start=$SECONDS step
  shift
  unshare -m --fork debootstrap "$@" > "$log" 2>&1 &
  pid=$!
  while ! wait_for "$pid" 15; do
    step=$(grep '^I: ' "$log" | tail -n 1 | cut -c4- | cut -c1-70)
    echo "$name: debootstrap working, $((SECONDS - start)) s${step:+: $step}"
  done
  wait "$pid" || status=$?
  return "$status"
}
# Whether the process ended within so many seconds.
wait_for() { # pid seconds
  local i
  for ((i = 0; i < $2 * 4; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.25
  done
  ! kill -0 "$1" 2>/dev/null
}

make_root() {
  local main security
  main=$(host_uri main)
  security=$(host_uri security)
  if [ -z "$main" ]; then
    {
      echo "$name: the host's apt sources name no Debian archive to make the root from"
      echo "$name: (looked in: $(host_source_files | paste -sd ' '))"
      echo "$name: add the Debian mirror this machine may use to apt's sources (a \"deb\" entry"
      echo "$name: with a release suite and the component main; see sources.list(5)) and run again"
    } >&2
    return 1
  fi
  echo "$name: making the root $root ($suite, $arch) from $main"
  unmounted
  rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  # debootstrap mounts /proc and /sys inside the root while it works: in a
  # mount namespace of its own nothing of that outlives an interrupted run.
  if ! unshare -m --fork true 2>"$root.unshare.log"; then
    cat "$root.unshare.log" >&2
    echo "$name: unshare cannot make a mount namespace here, so debootstrap was not started" >&2
    return 1
  fi
  rm -f "$root.unshare.log"
  debootstrap_with_progress "$root.debootstrap.log" --arch="$arch" --variant=minbase "$suite" "$root" "$main" || {
    tail -n 30 "$root.debootstrap.log" >&2
    echo "$name: debootstrap failed (its log: $root.debootstrap.log)" >&2
    return 1
  }
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$main" "$suite" "$suite"
    if [ -n "$security" ]; then
      printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$suite"
    fi
  } > "$root/etc/apt/sources.list.d/debian.sources"
  rm -f "$root/etc/apt/sources.list"
  # Packages do not start their services inside the root.
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  mkdir -p "$root$inside"
  date -u +%Y-%m-%dT%H:%M:%SZ > "$root/$marker"
}

# The private /tmp folders of the runs inside the root; whatever ends the
# script removes them.
made_tmps=()
trap 'rm -rf "${made_tmps[@]}"' EXIT

# Runs a command inside the root, in a mount namespace of its own, with the
# checkout at /korvane; "-n" first also gives it a network namespace with only
# the loopback device up. A step of the entry that fails is named.
in_root() { # [-n] command...
  local net=()
  if [ "$1" = -n ]; then net=(-n); shift; fi
  local tmp
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$name-tmp.XXXXXX")
  made_tmps+=("$tmp")
  chmod 1777 "$tmp"
  local status=0
  unshare -m "${net[@]}" --fork -- /bin/sh -c '
    name=$1 root=$2 here=$3 inside=$4 tmp=$5 net=$6
    shift 6
    step() { "$@" || { echo "$name: entering the root failed at: $*" >&2; exit 125; }; }
    step mount --make-rprivate /
    if [ "$net" = 1 ]; then step ip link set lo up; fi
    step mount --bind "$here" "$root$inside"
    step mount -t proc proc "$root/proc"
    step mount --bind /dev "$root/dev"
    step mount --bind /dev/pts "$root/dev/pts"
    step mount --bind /dev/shm "$root/dev/shm"
    step mount --bind "$tmp" "$root/tmp"
    exec chroot "$root" /usr/bin/env -i \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TMPDIR=/tmp TERM="${TERM:-dumb}" "$@"
  ' sh "$name" "$root" "$here" "$inside" "$tmp" "$([ ${#net[@]} -gt 0 ] && echo 1 || echo 0)" "$@" || status=$?
  if [ "$status" -eq 1 ] && [ ${#net[@]} -gt 0 ] && ! unshare -m -n --fork true 2>/dev/null; then
    echo "$name: unshare cannot make the mount and network namespaces of a run here" >&2
  fi
  rm -rf "$tmp"
  return "$status"
}

# tuf-js, which the interop test runs, is JavaScript alone: the root takes the
# host's installation of the same lock file (scripts/setup's folder for it)
# when it has none, for npm inside the root may not reach the registry the
# way the host does (a proxy whose certificate only the host trusts).
copy_tufjs() {
  local cache=${XDG_CACHE_HOME:-} tufjs
  [[ "$cache" == /* ]] || cache="$HOME/.cache"
  tufjs="tufjs-$(sha256sum "$here/tests/interop/tufjs/package-lock.json" | cut -c1-16)"
  if [ -f "$cache/korvane/$tufjs/node_modules/tuf-js/package.json" ] \
    && [ ! -e "$root/root/.cache/korvane/$tufjs" ]; then
    mkdir -p "$root/root/.cache/korvane"
    cp -a "$cache/korvane/$tufjs" "$root/root/.cache/korvane/$tufjs"
  fi
}

# The root with the packages of the build and the tests; under the exclusive lock.
prepare_root() {
  if [ "$remake" = 1 ] || [ ! -f "$root/$marker" ]; then
    [ "$remake" = 1 ] || [ ! -e "$root" ] || echo "$name: $root was not made to the end; making it again"
    make_root
  else
    echo "$name: reusing the root $root (made $(cat "$root/$marker"))"
  fi
  # A package installation that was interrupted is finished first.
  if [ -n "$(ls -A "$root/var/lib/dpkg/updates" 2>/dev/null)" ]; then
    in_root env DEBIAN_FRONTEND=noninteractive dpkg --configure -a
  fi
  # apt inside the root resolves names as the host does.
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  copy_tufjs
  in_root env KORVANE_JOBS="$jobs" "$inside/scripts/setup" --no-build
  # The downloaded .deb files are not needed once installed (hundreds of MB).
  in_root apt-get clean
}

# Parses the arguments, checks the tools, makes or updates the root under the
# exclusive lock and leaves the shared lock held (fd 9) for the build and the
# tests; exits when only the root was asked for.
root_main() {
  root_only=0
  remake=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --root-only) root_only=1; shift ;;
      --remake-root) remake=1; shift ;;
      -h|--help) root_usage; exit 0 ;;
      *) echo "$name: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: needs root (debootstrap, chroot and namespaces)" >&2
    exit 1
  fi
  local tool
  for tool in debootstrap unshare chroot flock ip apt-config; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is missing (scripts/setup --no-build --with $name installs it)" >&2
      exit 1
    fi
  done
  mkdir -p "$(dirname "$root")"
  exec 9> "$root.lock"
  flock -x 9
  prepare_root
  [ "$root_only" = 0 ] || exit 0
  flock -s 9
}

# Configures and builds the checkout's tree for the root (warnings are errors).
root_build() {
  in_root -n env KORVANE_JOBS="$jobs" KORVANE_CMAKE_ARGS="-DKORVANE_WERROR=ON" \
    "$inside/scripts/setup" "$inside/$build"
}
# The whole CTest suite of that tree.
root_tests() {
  in_root -n "$inside/scripts/ctest-progress" --test-dir "$inside/$build" --output-on-failure -j "$jobs"
}
