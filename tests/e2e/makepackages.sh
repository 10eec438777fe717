#!/bin/sh
# makepackages.sh CPACK CONFIG OUT
#
# Makes the Debian packages of this build tree into OUT (emptied first) for
# tst_installedtree; exit status 77 (skipped) when dpkg's tools are missing.
set -e
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "needs $tool (scripts/setup --with package installs it)"
    exit 77
  fi
done
rm -rf "$3"
"$1" --config "$2" -B "$3"
