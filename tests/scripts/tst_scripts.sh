#!/usr/bin/env bash
# The scripts' own decisions, with the programs they ask stood in for where a
# real one cannot be made to answer so on demand (apt with a missing package,
# unshare refused, apt sources without a Debian archive):
#   - the roots of scripts/i386 and scripts/trixie take their mirror from the
#     host's apt sources only, and say what to do when these name none;
#   - a root whose mount namespace cannot be made names that step, not
#     debootstrap;
#   - scripts/setup names a package that apt does not offer, with its group,
#     installs the others and fails.
#
#   tests/scripts/tst_scripts.sh SOURCE_DIR
set -uo pipefail

source_dir=${1:?usage: tst_scripts.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
checks=0

check() { # description command...
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "PASS   : $what"
  else
    echo "FAIL!  : $what"
    failures=$((failures + 1))
  fi
}
contains() { # file text
  grep -qF -- "$2" "$1" || { echo "--- $1 lacks: $2"; sed 's/^/    /' "$1"; return 1; }
}
lacks() { # file text
  ! grep -qF -- "$2" "$1" || { echo "--- $1 has: $2"; sed 's/^/    /' "$1"; return 1; }
}

# apt reads its sources where APT_CONFIG's Dir::Etc says.
sources_in() { # folder
  mkdir -p "$1/sources.list.d"
  printf 'Dir::Etc "%s";\nDir::Etc::sourcelist "sources.list";\nDir::Etc::sourceparts "sources.list.d";\n' "$1" > "$1/apt.conf"
  echo "$1/apt.conf"
}

# The root library's mirror and the messages of make_root, in a shell of its
# own; PATH_FIRST comes before the system's programs.
root_library() { # apt.conf output command
  local conf=$1 output=$2
  shift 2
  APT_CONFIG=$conf PATH="$work/bin:$PATH" bash -c '
    here=$1; shift
    name=test root='"$work"'/root arch=amd64 suite=trixie jobs=1 remake=0
    . "$here/scripts/lib/debianroot.sh"
    "$@"
  ' sh "$source_dir" "$@" > "$output" 2>&1
}

# deb822 sources: the archive of a release suite, and the security archive.
etc=$work/deb822
conf=$(sources_in "$etc")
cat > "$etc/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
SOURCES
root_library "$conf" "$work/main.out" host_uri main
check "deb822: the archive of the release suite" contains "$work/main.out" "http://mirror.example/debian"
root_library "$conf" "$work/security.out" host_uri security
check "deb822: the security archive" contains "$work/security.out" "http://security.example/debian-security"

# One-line sources, with options and a disabled deb-src line before.
etc=$work/oneline
conf=$(sources_in "$etc")
cat > "$etc/sources.list" <<'SOURCES'
# deb http://old.example/debian buster main
deb-src http://src.example/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://line.example/debian bookworm main
SOURCES
root_library "$conf" "$work/line.out" host_uri main
check "one-line sources: the deb entry with its options" contains "$work/line.out" "http://line.example/debian"

# No Debian archive at all: nothing is made, and the message says what to add.
etc=$work/none
conf=$(sources_in "$etc")
printf 'deb http://elsewhere.example/tools stable-extra main\n' > "$etc/sources.list.d/tools.list"
root_library "$conf" "$work/nomirror.out" make_root
status=$?
check "no archive in the sources: make_root fails" [ "$status" -ne 0 ]
check "no archive in the sources: the message says what to add" \
  contains "$work/nomirror.out" "add the Debian mirror this machine may use to apt's sources"
check "no archive in the sources: no mirror of the script's own" lacks "$work/nomirror.out" "deb.debian.org"
check "no archive in the sources: no root" [ ! -e "$work/root" ]

# unshare refused: debootstrap never runs, and the message says so.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' > "$work/bin/unshare"
printf '#!/bin/sh\necho debootstrap ran >"%s/debootstrap-ran"\n' "$work" > "$work/bin/debootstrap"
chmod +x "$work/bin/unshare" "$work/bin/debootstrap"
root_library "$(sources_in "$work/deb822")" "$work/unshare.out" make_root
status=$?
check "unshare refused: make_root fails" [ "$status" -ne 0 ]
check "unshare refused: the step is named" contains "$work/unshare.out" "unshare cannot make a mount namespace here"
check "unshare refused: debootstrap is not blamed" lacks "$work/unshare.out" "debootstrap failed"
check "unshare refused: debootstrap did not run" [ ! -e "$work/debootstrap-ran" ]
rm -f "$work/bin/unshare" "$work/bin/debootstrap"

# scripts/setup with a package apt does not offer: apt, dpkg and sudo stood in
# for. Nothing counts as installed; apt offers every package but one.
stubs=$work/setup-bin
mkdir -p "$stubs"
cat > "$stubs/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat > "$stubs/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >> "$work/apt-get.calls"
STUB
cat > "$stubs/apt-cache" <<'STUB'
#!/bin/sh
# The package asked about comes last.
for last in "$@"; do :; done
case "$1" in
  depends)
    case "$last" in
      clang) echo "clang"; echo "  Depends: clang-42" ;;
      weston) echo "weston"; echo "  Depends: libweston-17-0" ;;
    esac ;;
  show)
    [ "$last" = libfuzzer-42-dev ] && exit 100
    exit 0 ;;
esac
STUB
printf '#!/bin/sh\nexec "$@"\n' > "$stubs/sudo"
chmod +x "$stubs"/*
PATH="$stubs:$PATH" "$source_dir/scripts/setup" --no-build --with fuzz > "$work/setup.out" 2>&1
status=$?
check "setup, a package apt lacks: it fails" [ "$status" -ne 0 ]
check "setup, a package apt lacks: it is named with its group" \
  grep -qE '^  libfuzzer-42-dev +fuzz ' "$work/setup.out"
check "setup: the default clang's runtimes by apt's version" \
  grep -q 'install .*libclang-rt-42-dev' "$work/apt-get.calls"
check "setup: the others are installed all the same" grep -q 'install .* cmake .*qtbase5-dev' "$work/apt-get.calls"
check "setup: weston's headers by apt's version" grep -q 'install .*libweston-17-dev' "$work/apt-get.calls"
check "setup: the missing one is not asked for" lacks "$work/apt-get.calls" "libfuzzer-42-dev"

echo "Totals: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
