#!/usr/bin/env bash
# Builds the Debian package from this tree in a copy of its own (the tree's
# build folders and git data stay out of it), and leaves the .deb files in
# OUT_DIR (default: ./dist).
#   scripts/build-deb.sh [OUT_DIR]
# DEB_BUILD_OPTIONS is passed on: "nocheck" skips the test suite,
# "parallel=N" sets the jobs (default 2). ccache is not used.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$(mktemp -d /tmp/relvane-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/relvane-$version
mkdir "$tree"
# Everything but build output, git data and earlier package output.
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
    --exclude=./dist --exclude=./debian/.debhelper --exclude=./debian/relvane \
    --exclude='./debian/*.substvars' --exclude='./debian/*debhelper*' \
    --exclude=./debian/files -cf - . | tar -C "$tree" -xf -
opts=${DEB_BUILD_OPTIONS:-}
case " $opts " in *" parallel="*) ;; *) opts="$opts parallel=2" ;; esac
(
  cd "$tree"
  unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
  export CCACHE_DISABLE=1 DEB_BUILD_OPTIONS="${opts# }"
  dpkg-buildpackage -us -uc -b
)
cp "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
ls "$out"/*.deb
