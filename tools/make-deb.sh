#!/bin/sh
# Builds the Debian package from a copy of the source tree (tools/source-tree.sh: the files git
# knows, or the whole tree of a release tarball), checks it with lintian and leaves the .deb and
# its build records in $DEB_OUT. What the build needs (its build dependencies, dpkg-dev and
# lintian) is named before anything is built, and installed with apt when run as root. The
# package of an earlier `make deb` stays in $DEB_OUT until a new one is built and checked.
set -eu
cd "$(dirname "$0")/.."
out=${DEB_OUT:-build-deb}

# What is missing, as package names: the build dependencies (debhelper-compat is debhelper's),
# the tools that build and check the package.
missing() {
    need=""
    command -v dpkg-buildpackage >/dev/null 2>&1 || need="$need dpkg-dev"
    command -v lintian >/dev/null 2>&1 || need="$need lintian"
    if command -v dpkg-checkbuilddeps >/dev/null 2>&1; then
        unmet=$(dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p' |
            sed 's/([^)]*)//g; s/<[^>]*>//g; s/,/ /g; s/debhelper-compat/debhelper/g')
        need="$need $unmet"
    else
        need="$need debhelper cmake g++ libgtest-dev libgmock-dev"
    fi
    echo $need
}

need=$(missing)
if [ -n "$need" ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing what the package build needs: $need"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # shellcheck disable=SC2086
        apt-get install -y -qq --no-install-recommends $need
        need=$(missing)
    fi
    if [ -n "$need" ]; then
        echo "make deb: missing: $need" >&2
        echo "install them first:  sudo apt-get install $need" >&2
        exit 1
    fi
fi

version=$(dpkg-parsechangelog -S Version)
# The new build goes beside $out, which it replaces only once it is built and checked.
stage=$(mktemp -d "$out.new.XXXXXX")
chmod 755 "$stage"
trap 'echo "make deb: the build failed; $out holds what an earlier make deb left there, this build is in $stage" >&2' EXIT
src="$stage/urnkeep-${version%-*}"
sh tools/source-tree.sh "$src"
(cd "$src" && dpkg-buildpackage -us -uc -b)
changes=$(ls "$stage"/urnkeep_"$version"_*.changes)
lintian -I --pedantic --fail-on error,warning "$changes"
echo "lintian: no errors, no warnings"
rm -rf "$out.old"
if [ -e "$out" ]; then mv "$out" "$out.old"; fi
mv "$stage" "$out"
rm -rf "$out.old"
trap - EXIT
echo "package: $(ls "$out"/urnkeep_"$version"_*.deb) (build records in $out/)"
