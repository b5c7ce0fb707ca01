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
# crashmail, Debian's tosser, is the peer of the round-trip tests. It is not needed to build:
# without it those tests are reported as skipped, so say so loudly here too.
if ! command -v crashmail >/dev/null 2>&1 || ! command -v crashwrite >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing: crashmail (peer tosser of the round-trip tests)"
        export DEBIAN_FRONTEND=noninteractive
        { apt-get update -qq && apt-get install -y -qq crashmail; } ||
            echo "WARNING: crashmail could not be installed: the crashmail round trips will be SKIPPED" >&2
    else
        echo "WARNING: crashmail is not installed: the crashmail round trips will be SKIPPED" \
             "(run 'make test' as root to install it with apt)" >&2
    fi
fi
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
