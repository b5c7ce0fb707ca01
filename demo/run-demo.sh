#!/bin/sh
# The demonstration election: a copy of the example node in demo/node is set up in a temporary
# directory, a handful of voters' netmail is written into its netmail directory, and urnkeep
# answers it (-scan), builds the results of both elections and posts those of the one that is
# over (-r). What it wrote is shown, then the directory is removed.
#
#   sh demo/run-demo.sh <path of the urnkeep binary> [<directory for the published pages>]
#
# The results are also published as web pages and JSON (GAZETTE): into the directory given,
# which stays (make demo gives build/demo-pages), or else into the node, which goes with it.
# With URNKEEP_DEMO_KEEP set, the directory is kept and its path shown at the end.
#
# Two elections, with dates around the day the demonstration runs (UTC):
#   BOARD  open from a week ago to a week from now; choices ALICE, BOB, CAROL
#   LOGO   over since the day before yesterday; private, unlisted choices allowed;
#          its ballots were recorded while it was open (demo/node/work/LOGO.VOT)

set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -x "$1" ]; then
    echo "usage: sh demo/run-demo.sh <urnkeep binary> [<pages directory>]" >&2
    exit 2
fi
demo_dir=$(cd "$(dirname "$0")" && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

export LC_ALL=C TZ=UTC0
node=$(mktemp -d /tmp/urnkeep-demo-XXXXXX)
if [ -z "${URNKEEP_DEMO_KEEP:-}" ]; then
    trap 'rm -rf "$node"' EXIT INT TERM
fi

day() { date -u -d "$1" +%Y.%m.%d; }
heading() { printf '\n===== %s\n\n' "$*"; }

# ---------------------------------------------------------------- the node
mkdir -p "$node/netmail" "$node/inbound"
if [ $# -eq 2 ]; then
    mkdir -p "$2"
    pages=$(cd "$2" && pwd)
else
    pages=$node/pages
    mkdir -p "$pages"
fi
cp -R "$demo_dir/node/texts" "$demo_dir/node/work" "$node/"
ln -s "$binary" "$node/urnkeep"

cat > "$node/urnkeep.CTL" <<EOF
; urnkeep demonstration node
ADDRESS 2:280/1
NETMAIL $node/netmail
WORKDIR $node/work
LOG $node/urnkeep.log
INBOUND $node/inbound
ACTIVE $node/texts/active.txt
RECEIPTTEXT $node/texts/receipt.txt
GAZETTE $pages
ORIGIN
The urnkeep demonstration node

DEFINE BOARD
  AREA DEMO.VOTES
  FROM $(day '7 days ago')
  TO $(day '7 days')
  INFO $node/texts/board.txt
  CHOICES
ALICE
BOB
CAROL
END
  VALID 2:all/all.all 1:234/all.all
  REJECT 2:280/666
enddef

DEFINE LOGO
  AREA DEMO.VOTES
  FROM $(day '30 days ago')
  TO $(day '2 days ago')
  PRIVATE
  UNLISTEDOK
  RESULTS $node/texts/logo-results.txt
  CHOICES
RED
GREEN
BLUE
END
  VALID 2:all/all.all 1:all/all.all
enddef
EOF

# ---------------------------------------------------------------- the voters' netmail
# A stored message: the 190-byte header (fixed-width NUL-padded texts, little-endian words),
# then the text with CR line ends and a final NUL, as a tosser writes it.
field() {  # text width
    t=$(printf '%s' "$1" | head -c $(($2 - 1)))
    printf '%s' "$t"
    head -c $(($2 - ${#t})) /dev/zero
}
word() {  # value
    v=$((($1 + 65536) % 65536))
    printf "\\$(printf %03o $((v % 256)))\\$(printf %03o $((v / 256)))"
}
msgdate=$(date -u '+%d %b %y  %H:%M:%S')
# message number, sender name, zone, net, node, point, subject, text lines...
message() {
    number=$1 from=$2 zone=$3 net=$4 nd=$5 point=$6 subject=$7
    shift 7
    {
        field "$from" 36
        field "urnkeep" 36
        field "$subject" 72
        field "$msgdate" 20
        for w in 0 1 "$nd" 0 "$net" 280 2 "$zone" 0 "$point" 0 0 0; do word "$w"; done
        # A voter in another zone is known by the INTL line, a point by the FMPT line.
        [ "$zone" = 2 ] || printf '\001INTL 2:280/1 %s:%s/%s\r' "$zone" "$net" "$nd"
        [ "$point" = 0 ] || printf '\001FMPT %s\r' "$point"
        for line in "$@"; do printf '%s\r' "$line"; done
        printf -- '---\r\000'
    } > "$node/netmail/$number.MSG"
}

message 1 "John Smith" 2 280 5 0 "%help"
message 2 "Jane Doe" 2 280 10 0 "%list"
message 3 "John Smith" 2 280 5 0 "BOARD" "ALICE !kestrel"
message 4 "First Middle Last" 1 234 56 0 "board" "bob !lark"
message 5 "Pat Point" 2 280 10 1 "Board" "%LIST"
message 6 "John Smith" 2 280 5 0 "BOARD" "CAROL !again"
message 7 "Mallory Jones" 2 280 666 0 "BOARD" "ALICE !wren"
message 8 "Ann Other" 2 280 30 0 "LOGO" "GREEN !finch"
message 9 "Bob Brown" 2 280 20 0 "mayor" "ME !osprey"
message 10 "Bob Brown" 2 280 20 0 "BOARD" "DAVE !osprey"

# ---------------------------------------------------------------- showing stored messages
text_of() {  # a stored message's text, kludge lines shown with a leading ^A
    tail -c +191 "$1" | tr -d '\000' | sed 's/\r$//' | tr '\r' '\n' | sed 's/\x01/^A/g'
}
header_text() {  # file offset width
    dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr -d '\000'
}
show_message() {
    printf -- '--- %s  from "%s" to "%s", subject "%s"\n' "$(basename "$1")" \
        "$(header_text "$1" 0 36)" "$(header_text "$1" 36 36)" "$(header_text "$1" 72 72)"
    text_of "$1" | sed 's/^/    /'
}
run() {
    printf '$ urnkeep %s\n' "$*"
    (cd "$node" && ./urnkeep "$@") | tr -d '\r' | sed 's/^/    /'
}

heading "The example node: control file urnkeep.CTL"
sed "s|$pages|<pages>|g; s|$node|<node>|g" "$node/urnkeep.CTL"

heading "Netmail waiting for the robot"
echo "Each message file with its sender, its subject and the start of its text:"
echo
printf '%-7s %-18s %-12s %s\n' "file" "from" "subject" "text"
for f in $(ls "$node/netmail" | sort -n); do
    f=$node/netmail/$f
    printf '%-7s %-18s %-12s %s\n' "$(basename "$f")" "$(header_text "$f" 0 36)" \
        "$(header_text "$f" 72 72)" "$(text_of "$f" | grep -v '^\^A' | grep -v '^---' | head -n 2 |
            tr '\n' ' ')"
done

heading "Answering the netmail"
cat <<'EOF'
Every message addressed to "urnkeep" gets exactly one reply. Ballots are answered in
batches: a batch's ballots are written to the ledger and forced to disk together, and
only then do their receipts get their names. So in the log below the lines of the
accepted ballots come after those of the requests answered meanwhile.

EOF
run -scan

heading "The replies written into the netmail directory"
cat <<'EOF'
Each reply is a new message after the highest one there, for the tosser to send. The
list of votings shows every election, open or over, and marks with (*) those whose
VALID list includes the sender (LOGO is over, but its voters are still marked).

EOF
for f in $(ls "$node/netmail" | grep '^[0-9]*\.MSG$' | sort -n); do
    n=${f%.MSG}
    if [ "$n" -gt 10 ]; then
        show_message "$node/netmail/$f"
        echo
    fi
done

heading "The ballot ledger of BOARD"
tr -d '\r' < "$node/work/BOARD.VOT"

heading "Building the results (BOARD is still open, LOGO is over)"
run -r BOARD -r LOGO

heading "The results report of LOGO"
tr -d '\r' < "$node/work/LOGO.RES"
heading "The quorum report of LOGO"
tr -d '\r' < "$node/work/LOGO.QUO"
heading "The results report of BOARD, so far (not posted: voting is open)"
tr -d '\r' < "$node/work/BOARD.RES"

heading "The results published for the web site and for scripts"
cat <<'EOF'
Every -r also writes, into the GAZETTE directory, a page of the election (a chart, the
tally, the ballots as the results report lists them), the same data as JSON, and an
index of all the node's elections. Each is written whole and then put in place, and
voter text shows as text, whatever it holds. LOGO's page says its results are final:
they were posted.

EOF
for f in "$pages"/*; do
    printf '    %-12s %6s bytes\n' "$(basename "$f")" "$(wc -c < "$f" | tr -d ' ')"
done
echo
echo "The blocks of LOGO as its JSON has them (name, count, share, ballots):"
echo
grep '^,*\[' "$pages/logo.json" | sed 's/^,//; s/^/    /'

heading "Packets posted into the inbound directory for the tosser"
for p in "$node"/inbound/*.PKT; do
    printf -- '--- %s, %s bytes, to "%s" from "%s", subject "%s"\n' "$(basename "$p")" \
        "$(wc -c < "$p" | tr -d ' ')" "$(header_text "$p" 92 3)" "$(header_text "$p" 96 13)" \
        "$(header_text "$p" 110 21)"
    echo "    packet header:"
    od -A d -t x1 -N 58 "$p" | sed 's/^/      /'
    echo "    message text:"
    tail -c +133 "$p" | tr -d '\r\000' | sed 's/\x01/^A/g; s/^/      /'
done

heading "A second -r LOGO rebuilds the reports and posts nothing"
run -r LOGO

heading "The inbound directory still holds the two packets of the first posting only"
echo "(LOGO.FLG in the work directory marks LOGO as posted: no later -r posts it again)"
echo
ls "$node/inbound" | sed 's/^/    /'

heading "The activity log"
cat <<'EOF'
One section per run: a header line with the date, a time-stamped line for every request
answered and every file written, an empty line. The two lines of each accepted ballot
(who voted, and the choice with its password) come when its batch was written.

EOF
tr -d '\r' < "$node/urnkeep.log"

if [ -n "${URNKEEP_DEMO_KEEP:-}" ]; then
    heading "The node is kept in $node"
fi
if [ $# -eq 2 ]; then
    heading "The published pages are in $pages"
    echo "Open file://$pages/index.html in a browser (logo.html is the page of LOGO)."
fi
