#!/bin/sh
# Builds the Debian package from a copy of the source tree (the files git knows, as they are
# in the working tree), so that the build leaves nothing in the tree itself, and checks it
# with lintian when that is installed. The .deb and its build records end up in $DEB_OUT.
set -eu
cd "$(dirname "$0")/.."
out=${DEB_OUT:-build-deb}
version=$(dpkg-parsechangelog -S Version)
src="$out/urnkeep-${version%-*}"
rm -rf "$out"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src"
(cd "$src" && dpkg-buildpackage -us -uc -b)
changes=$(ls "$out"/urnkeep_"$version"_*.changes)
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$changes"
    echo "lintian: no errors, no warnings"
else
    echo "WARNING: lintian is not installed: the package was NOT checked" >&2
fi
echo "package: $(ls "$out"/urnkeep_"$version"_*.deb) (build records in $out/)"
