#!/bin/sh
# Installs the build and test tools that a fresh Debian machine lacks. Does nothing unless run
# as root; as another user it only says what is missing.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || need="$need libgmock-dev"
# crashmail, Debian's tosser, is the peer of the round-trip tests, binkd the mailer of the
# two-node test, and chromium the browser that opens the published pages. They are not needed
# to build: without them those tests are reported as skipped, so say so loudly here too.
peer() {  # package program... : installs the package when one of its programs is missing
    pkg=$1
    shift
    for p in "$@"; do
        command -v "$p" >/dev/null 2>&1 || [ -x "/usr/sbin/$p" ] || { missing=1; break; }
    done
    [ "${missing:-0}" = 1 ] || return 0
    missing=0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing: $pkg (peer of the end-to-end tests)"
        export DEBIAN_FRONTEND=noninteractive
        { apt-get update -qq && apt-get install -y -qq "$pkg"; } ||
            echo "WARNING: $pkg could not be installed: the tests that need it will be SKIPPED" >&2
    else
        echo "WARNING: $pkg is not installed: the tests that need it will be SKIPPED" \
             "(run 'make test' as root to install it with apt)" >&2
    fi
}
peer crashmail crashmail crashwrite
peer binkd binkd
peer chromium chromium
[ -n "$need" ] || exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing:$need"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $need
else
    echo "missing:$need (run 'make test' as root to install them with apt)" >&2
    exit 1
fi
