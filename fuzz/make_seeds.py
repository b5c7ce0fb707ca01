#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz corpus (fuzz/corpus/<target>/seed-*).

Run it from anywhere; it rewrites only the seed-* files. Crash reproducers (crash-*) and
inputs that libFuzzer found worth keeping are committed beside them and left alone.
"""
import binascii
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def field(text, width):
    b = text.encode("latin-1") if isinstance(text, str) else text
    return (b + b"\0" * width)[:width]


def message(frm="John Smith", to="urnkeep", subject="ELECT1", body="YES !secret\r\0",
            orig=(280, 5), dest=(280, 1), attr=0):
    h = field(frm, 36) + field(to, 36) + field(subject, 72) + field("22 Dec 26  09:44:01", 20)
    h += struct.pack("<H", 0)  # timesRead
    h += struct.pack("<hhHhhhhhhHHH", dest[1], orig[1], 0, orig[0], dest[0], 0, 0, 0, 0, 0,
                     attr, 0)
    assert len(h) == 190, len(h)
    return h + (body.encode("latin-1") if isinstance(body, str) else body)


# Control files.
CTL = {
    "example": """; robot settings
ADDRESS 2:280/1
NETMAIL netmail
WORKDIR work
LOG urnkeep.log
INBOUND inbound
KILL
DEFINE ELECT1
  AREA VOTES
  FROM 1993.03.01
  TO 1993.03.15
  CHOICES
YES
NO
END
  VALID 2:280/all.all
  REJECT 2:280/99
enddef
""",
    "every-keyword": """ADDRESS 2:280/1.5@fidonet
NETMAIL netmail\\
WORKDIR work\\
INBOUND inbound
MOVE move
GAZETTE pub cp866
ACTIVE active.txt
CHOICELIST choices.txt
RECEIPTTEXT receipt.txt
DUPLICATE dup.txt
ERRVALID valid.txt
ERRCHOICE choice.txt
ERRNODEF nodef.txt
TOOLATE late.txt
TOOSOON soon.txt
HELPTEXT help.txt
STATUS P K D
ECHOSTATUS C,H,S
FORCEINTL
NOSTAMP
ORIGIN
; a comment before the origin
  The origin line, leading blanks kept
define first
 a VOTES
 c
Yes

No
end
 f 1993-3-1
 t 1993/03/15
 i info.txt
 m emove
 n
 u
 pr
 rejected 2:280/99 1:all/all.all
 results res.txt
 v all:all/all.all 343/5 2:/5 ALL/ALL 1:100/200@domain
ENDDEFINE
DEFINE a_very_long_name
enddef
""",
    "open-blocks": "ADDRESS 2:280/1\r\nDEFINE X\r\n CHOICES\r\nA\r\nB\r\n",
    "comments": ";c\r\n:c\r\n%c\r\n,c\r\n  ;not a comment\r\n\x00nul line\r\n\r\n\x1aafter ctrl-z\r\n",
    "long-lines": "ORIGIN\r\n" + "O" * 300 + "\r\nNETMAIL " + "d" * 250 + "\r\n" +
                  "DEFINE " + "n" * 220 + "\r\nenddef\r\n",
    "dates": "DEFINE D\nFROM -1.99.99999\nTO 32768-0-\nFROM\nTO 1993\nenddef\n",
    # The slips a sysop makes, each of which the reader reports.
    "slips": "VALID 280/5\nADDRESS 2:280/*\nNBOUND in\nFROM 2027.1.1\nINFO x\n"
             "STATUS K ; kill once sent\nORIGIN My Node\nDEFINE ELECTION1\n  TO 27.03.15\n"
             "  FROM 2027.13.40\n  PROCESSSENT\n  NETMAIL x\n  VALID 2:280/* 1:*/*.* 2:x/5 *\n"
             "  NULLOK\n  UNLISTEDOK\n  CHOICES\nA\n  END\nEND\n  enddef\nDEFINE election\n"
             "enddef\nenddef\nHELPTEXT a b\nKILL now\nGAZETTE\nGAZETTE pub KOI8-R x\n",
}
for name, text in CTL.items():
    put("control_file", name, text)
put("control_file", "too-many-addresses",
    "ADDRESS 2:280/1\nDEFINE BIG\n" + "".join(
        "VALID " + " ".join("2:%d/%d" % (n, f) for f in range(100)) + "\n" for n in range(7)) +
    "enddef\n")
put("control_file", "exactly-600",
    "ADDRESS 2:280/1\nDEFINE BIG\n" + "".join(
        "REJECT " + " ".join("2:%d/%d" % (n, f) for f in range(100)) + "\n" for n in range(6)) +
    "enddef\n")

# Messages for the request handler: one option byte, then the stored message.
OPT_KILL, OPT_MOVE, OPT_FORCE_INTL, OPT_POINT, OPT_CANNED, OPT_ELECTION_MOVE = 1, 2, 4, 8, 16, 32
REQ = {
    "ballot": (0, message()),
    "ballot-moved": (OPT_ELECTION_MOVE | OPT_MOVE, message(body="NO !pw\r\n\0")),
    "ballot-killed": (OPT_KILL | OPT_CANNED, message(body="\x01MSGID: 2:280/5 1234\r\r   \r yes !x\r\0")),
    "help": (OPT_CANNED, message(subject="%HELP")),
    "list": (OPT_FORCE_INTL, message(subject="Re: %list")),
    "choices": (OPT_CANNED, message(body="%LIST\r\0")),
    "not-defined": (0, message(subject="Re: Re: elect1")),
    "rejected": (0, message(orig=(281, 3))),
    "already-voted": (0, message(orig=(280, 7))),
    "bad-choice": (OPT_CANNED, message(body="MAYBE! pw\r\0")),
    "null-ok": (0, message(subject="nulls", body="\r\n\0")),
    "unlisted": (0, message(subject="FREE", body="Anything !\r\0")),
    "too-late": (0, message(subject="over")),
    "too-soon": (0, message(subject="LATER")),
    "undated": (0, message(subject="undated")),
    "intl-fmpt-topt": (OPT_POINT, message(
        body="\x01INTL 2:280/1 1:100/7\r\x01FMPT 3\r\x01TOPT 5\rYES !p\r\0")),
    "other-point": (OPT_POINT, message(body="\x01TOPT 9\rYES !p\r\0")),
    "not-for-us": (0, message(dest=(280, 2))),
    "short": (0, b"John Smith\0"),
    "leftovers": (0, message(frm=b"John\0\xff\xfe\x01garbage", subject=b"ELECT1\0\x12\xac",
                             body="YES !secret\r\0\x01INTL 9:9/9 9:9/9\r")),
    "hostile-name": (0, message(frm="Eve\r\nYES Mallory 2:280/66.0 x", orig=(280, 65))),
    "hostile-tab-name": (0, message(frm="A\tB", orig=(280, 64))),
    "empty-name": (0, message(frm="", orig=(280, 63))),
    "hostile-words": (0, message(subject="FREE", body="Y\x1aES%s%n !p\x1aw%x " + "x" * 300 + "\r\0")),
    "format-subject": (0, message(subject="%s%n%x%p")),
    "intl-wrapped-node": (0, message(body="\x01INTL 2:280/1 2:280/40000\rYES !p\r\0")),
    "header-node-65535": (0, message(orig=(280, -1))),
}
for name, (opts, data) in REQ.items():
    put("request", name, bytes([opts]) + data)
# The test fixtures: real tosser output (crashmail) and the replies the robot writes, each as a
# message for the robot's node.
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
for sub, prefix in (("crashmail", "crashmail-"), ("replies", "reply-")):
    d = os.path.join(FIXTURES, sub)
    for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
        if name.endswith(".msg"):
            put("request", prefix + name, bytes([0]) + open(os.path.join(d, name), "rb").read())

# Ledgers: one option byte, then the ledger file.
OPT_PRIVATE, OPT_NULL_OK, OPT_UNLISTED_OK, OPT_NO_CHOICES = 1, 2, 4, 8
LED = {
    "plain": (0, "YES John_Smith 2:280/5.0 secret\r\nno Jane_Doe 1:100/7.3 pw\r\n"
                 "MAYBE Joe 2:280/10.0 [missing_password]\r\n"),
    "null-ok": (OPT_NULL_OK, " Empty_Choice 2:280/5.0 pw\r\nYES Name 2:280/6.0 \r\nX Y 2:1/1.0 z\r\n"),
    "unlisted": (OPT_UNLISTED_OK, "Blue A 2:280/1.0 p\r\nblue B 2:280/2.0 p\r\nRed C 2:280/3.0 p\r\n"
                                  " D 2:280/4.0 p\r\n"),
    "private": (OPT_PRIVATE, "YES A 2:280/1.0 one\r\nNO B 2:280/2.0 two\r\n"),
    "empty": (0, ""),
    "no-choices": (OPT_NO_CHOICES, "YES A 2:280/1.0 p\r\n"),
    "odd-lines": (OPT_NULL_OK, "no spaces\r\n\r\nonly one\r\n   \r\nA B C\nD E F G H\n" + "L" * 400 +
                  " N 1:2/3.4 " + "P" * 300 + "\r\nW all:all/all.all p\r\n\x1aafter\r\n"),
    "wide": (OPT_UNLISTED_OK | OPT_PRIVATE, "".join("C%d N%d 2:%d/%d.%d p%d\r\n" % (
        i, i, i % 7, i, i % 3, i) for i in range(150))),
}
for name, (opts, text) in LED.items():
    put("ledger", name, bytes([opts]) + text.encode("latin-1"))
d = os.path.join(FIXTURES, "ledger")
for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
    data = open(os.path.join(d, name), "rb").read()
    put("ledger", "fixture-" + name, bytes([0]) + data)
    put("ledger", "fixture-nullok-" + name, bytes([OPT_NULL_OK]) + data)

# Control files of the tests.
d = os.path.join(FIXTURES, "control")
for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
    put("control_file", "fixture-" + name, open(os.path.join(d, name), "rb").read())

# Nodelists and pointlists, made here: one byte for the zone of a segment without a Zone line,
# then the file. The check value is CRC-16/XMODEM (binascii.crc_hqx from 0) of the lines after
# the header, with CR LF line ends.
def entry(keyword, number, name="Some_System"):
    return "%s,%s,%s,Somewhere,Some_Sysop,-Unpublished-,300,CM,XA" % (keyword, number, name)


def listfile(lines, day=184, title="FidoNet Nodelist for Friday, July 3, 2026", end="\r\n",
             ctrl_z=True, check=None):
    body = "".join(l + "\r\n" for l in lines).encode("latin-1")
    value = binascii.crc_hqx(body, 0) if check is None else check
    text = ";A %s -- Day number %03d : %05d" % (title, day, value) + end
    text += "".join(l + end for l in lines)
    return text + ("\x1a" if ctrl_z else "")


TIERS = [entry("Zone", 2), entry("", 3), entry("Region", 24), entry("", 1), entry("Host", 280),
         entry("", 1), entry("Hub", 100), entry("", 5), entry("Pvt", 6), entry("Hold", 7),
         entry("Down", 8), ";S a comment", entry("Host", 281), entry("", 5), entry("Zone", 3),
         entry("", 7)]
NL = {
    "tiers": (0, listfile(TIERS)),
    "tiers-lf": (0, listfile(TIERS, end="\n", ctrl_z=False)),
    "tiers-bad-check": (0, listfile(TIERS, check=12345)),
    "tiers-cut": (0, listfile(TIERS)[:-70]),
    "no-header": (0, "".join(l + "\r\n" for l in TIERS)),
    "bad-branches": (0, listfile([entry("Zone", 2), entry("Host", "28x0"), entry("", 1),
                                  entry("Zone", 0), entry("Host", 5), entry("", 2),
                                  entry("Zone", 3), entry("", 0), entry("", 32768), entry("", 1),
                                  entry("", 1), ",2,short", entry("Point", 1)])),
    "segment": (2, listfile([entry("Host", 280), entry("", 1), entry("Hub", 2)],
                            title="Net 280 segment")),
    "pointlist": (0, listfile(["Boss,2:280/5", entry("", 1), entry("Pvt", 2), entry("Down", 3),
                               "Boss,280/6", entry("", 1), "Boss,2:280/7@fidonet", entry("", 4)],
                              title="Pointlist for Friday, July 3, 2026")),
    "pointlist-bare": (0, "Boss,2:280/5\n,1,P,L,S,-Unpublished-,300\nBoss,2:280/1\n,2,P,L,S,-,300\n"),
    "after-ctrl-z": (0, listfile([entry("Zone", 2), entry("", 1)]) + entry("", 2) + "\r\n"),
    "day-366": (0, listfile([entry("Zone", 1), entry("", 1)], day=366,
                            title="Nodelist for Thursday, December 31, 2026")),
}
for name, (zone, text) in NL.items():
    put("nodelist", name, bytes([zone]) + text.encode("latin-1"))


# Scan stamps: whole ones of one and of two robots, and one cut short.
def fnv(b):
    h = 0xcbf29ce484222325
    for c in b:
        h ^= c
        h = (h * 0x100000001b3) & 0xffffffffffffffff
    return h


def stamp(records):
    body = b"urnkeep scan stamp\n"
    for robot, files in records:
        body += b"robot %s %d\n" % (robot.encode(), len(files))
        body += b"".join(b"%d %d\n" % f for f in files)
    return body + b"check %016x\n" % fnv(body)


STAMPS = {
    "one-robot": stamp([("2:280/1.0", [(1234, 1767225600), (1240, 1767225614)])]),
    "two-robots": stamp([("1:100/1.0", [(77, -5)]), ("2:280/1.0", [(5, 6), (7, 8)])]),
    "empty-record": stamp([("2:280/1.0", [])]),
    "same-robot-twice": stamp([("2:280/1.0", [(1, 2)]), ("2:280/1.0", [(3, 4)])]),
    "out-of-order": stamp([("2:280/1.0", [(9, 9), (1, 1), (9, 9)])]),
}
STAMPS["cut-short"] = STAMPS["two-robots"][:40]
for name, data in STAMPS.items():
    put("scan_stamp", name, data)


# Pending stores: ballots that wait, wrong codes, a confirmation's text, damage and a cut.
CODE = "7KQ2M9XD4HTR0WPA"
PENDING = {
    "two-waiting": "P 1 2:280/2.0 %s NO Forger 2:280/2.0 forged\r\n"
                   "P 2 2:280/2.0 AAAAAAAAAAAAAAAA YES John_Smith 2:280/2.0 secret\r\n" % CODE,
    "wrong-codes": "P 1 2:280/2.0 %s YES J 2:280/2.0 s\r\nW 2:280/2.0\r\nW 2:280/2.0\r\n"
                   "W 2:280/2.0\r\nP 2 2:280/2.0 %s NO J 2:280/2.0 t\r\n" % (CODE, CODE),
    "confirmation": "P 3 2:280/5.0 %s YES J 2:280/5.0 s\r\n"
                    " JS> %%CONFIRM 7kq2-m9xd-4htr-0wpa\r\n%%CONFIRM 0000\r\n" % CODE,
    "damaged": "P 1 2:280/2 %s YES J 2:280/2.0 s\r\nP x\r\nC 1\r\n\r\nW 2:280\r\n" % CODE,
    "cut-short": "P 1 2:280/2.0 %s YES J 2:280/2.0 s\r\nP 2 2:280/3.0 7KQ" % CODE,
    "lf-only": "P 1 -1:40/-25536.0 %s  Name -1:40/-25536.0 \nW -1:40/-25536.0\n" % CODE,
}
for name, text in PENDING.items():
    put("pending", name, text)
