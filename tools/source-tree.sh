#!/bin/sh
# Copies the source tree into DEST: the files git knows (tracked, and untracked ones it does
# not ignore) when this is a git work tree, else every file of the tree as a release tarball
# (git archive) unpacks it, without the build directories a build leaves in it.
#
#   sh tools/source-tree.sh DEST
set -eu
[ $# -eq 1 ] || { echo "usage: sh tools/source-tree.sh DEST" >&2; exit 2; }
dest=$1
cd "$(dirname "$0")/.."
mkdir -p "$dest"
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
    [ "$(git rev-parse --show-toplevel)" = "$(pwd -P)" ]; then
    git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$dest"
else
    # What a build makes in the tree: the build directories of the Makefile and of
    # dpkg-buildpackage, and debhelper's records.
    tar -cf - --exclude='./build*' --exclude='./obj-*' --exclude='./fuzz-out' \
        --exclude='./debian/urnkeep' --exclude='./debian/.debhelper' \
        --exclude='./debian/debhelper-build-stamp' --exclude='./debian/files' \
        --exclude='./debian/*.substvars' --exclude='./debian/*.debhelper*' . |
        tar -xf - -C "$dest"
fi
