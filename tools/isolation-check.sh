#!/bin/sh
# Shows that the test suite leaves a live node alone. In a private mount namespace whose /etc,
# /usr and /var are overlays of this machine's (so that nothing of the machine changes), it
# installs the package that `make deb` left in build-deb/, makes a node in /var/spool/ftn with
# a request waiting (and a ledger and a log, as a node that has run has), runs the whole of
# `make test`, and compares every file of the node (bytes, size, owner, mode and time) before
# and after. Exit status 0 when `make test` passed and nothing of the node changed. As root.
#
#   sh tools/isolation-check.sh [arguments of make test, such as JOBS=6]
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "isolation-check: run it as root: it needs a private mount namespace" >&2
    exit 2
fi
deb=$(ls build-deb/urnkeep_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    echo "isolation-check: no package in build-deb/: run make deb first" >&2
    exit 2
fi

if [ "${URNKEEP_ISOLATION_SCRATCH:-}" = "" ]; then
    scratch=$(mktemp -d /tmp/urnkeep-isolation-XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    status=0
    URNKEEP_ISOLATION_SCRATCH=$scratch unshare --mount --propagation private sh "$0" "$@" ||
        status=$?
    exit $status
fi

# Inside the namespace from here on.
scratch=$URNKEEP_ISOLATION_SCRATCH
for d in etc usr var; do
    mkdir -p "$scratch/$d/upper" "$scratch/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d/upper,workdir=$scratch/$d/work" "/$d"
done

echo "== installing $deb (into the namespace's overlays only)"
export DEBIAN_FRONTEND=noninteractive
dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; exit 1; }

echo "== a node in /var/spool/ftn with a request waiting"
node_dirs="/var/spool/ftn /var/lib/urnkeep /var/log/urnkeep /etc/urnkeep"
install -o ftn -g ftn -m 0644 tests/fixtures/crashmail/2.msg /var/spool/ftn/msg/netmail/2.msg
printf 'YES Jane_Doe 2:280/7.0 earlier\r\n' >/var/lib/urnkeep/ELECT1.VOT
printf '%s\r\n\r\n' "----------  Thu 24 Dec 26, urnkeep 1.23" >/var/log/urnkeep/urnkeep.log
chown ftn:ftn /var/lib/urnkeep/ELECT1.VOT /var/log/urnkeep/urnkeep.log
runuser -u ftn -- urnkeep --config /etc/urnkeep/urnkeep.ctl --check >"$scratch/check.out" 2>&1 ||
    { cat "$scratch/check.out"; echo "isolation-check: the node does not check clean" >&2; exit 1; }

snapshot() {
    # shellcheck disable=SC2086
    find $node_dirs -printf '%p %y %s %u:%g %m %T@\n' | sort
    # shellcheck disable=SC2086
    find $node_dirs -type f -exec sha256sum {} + | sort -k 2
}
snapshot >"$scratch/before"
echo "== the node before the suite:"
sed 's/^/    /' "$scratch/before"

echo "== make test $*"
suite=0
make test "$@" || suite=$?

snapshot >"$scratch/after"
if cmp -s "$scratch/before" "$scratch/after"; then
    echo "== the node after the suite: nothing changed ($(wc -l <"$scratch/before") entries compared)"
    changed=0
else
    echo "== the node after the suite: CHANGED"
    diff "$scratch/before" "$scratch/after" || true
    changed=1
fi
[ "$suite" -eq 0 ] || echo "isolation-check: make test failed (status $suite)" >&2
[ "$suite" -eq 0 ] && [ "$changed" -eq 0 ]
