#!/bin/sh
# An optimised Release build with the compiler and linker flags that Debian packages are built
# with (dpkg-buildflags: fortify, stack protector, relro, bindnow), warnings as errors, and its
# tests. Without dpkg-buildflags the same flags are spelt out here.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_REL:-build-release}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if command -v dpkg-buildflags >/dev/null 2>&1; then
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    cxxflags=$(dpkg-buildflags --get CXXFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
else
    cppflags="-Wdate-time -D_FORTIFY_SOURCE=2"
    cxxflags="-g -O2 -fstack-protector-strong -Wformat -Werror=format-security"
    ldflags="-Wl,-z,relro -Wl,-z,now"
fi
echo "release build in $build: CXXFLAGS=$cppflags $cxxflags LDFLAGS=$ldflags"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DURNKEEP_TESTS=ON -DURNKEEP_WERROR=ON \
    "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
cmake --build "$build" -j "$jobs"
cd "$build" && ctest --output-on-failure -j "$jobs"
