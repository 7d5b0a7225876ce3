#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Holds recipscan-mail's reading of mail over IMAP against its reading of the
# same mail from a Maildir, message by message: every field of each JSON
# object the same, but where the message was found (path, message, kind).
# A message shown by one door and not the other is a difference too. Prints
# the first differences as unified diffs; exit status 1 if there is any, or
# if the disk shows no recipient or signer at all (nothing was compared).
#
#   compare_doors.py DISK_JSON MANIFEST SERVER UID_MAP IMAP_JSON
#                    [SERVER UID_MAP IMAP_JSON]...
#
# DISK_JSON: the output for the Maildir; MANIFEST: generate.py's, the
# features of each mail; SERVER: a name, then the features of mails the
# server itself cannot present as they are, to leave out
# ("dovecot:boundary-2231"); UID_MAP: "UID FILE" lines, the UID each file
# of the Maildir got on the server (append.py); IMAP_JSON: the output for
# the server's mailbox.
import difflib
import json
import os
import re
import sys

WHERE = ("path", "message", "kind")
SHOWN = 5  # differences printed per server


def objects(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [json.loads(line) for line in f if line.strip()]


def without_where(obj):
    return {k: v for k, v in obj.items() if k not in WHERE}


def pretty(obj):
    return json.dumps(obj, indent=1, sort_keys=True, ensure_ascii=False).splitlines()


def compare(disk, features, server, uid_map, imap_json):
    """The differences, as lines, between the disk's objects (by file name)
    and the server's (by UID), but for mails with a feature the server
    cannot present (SERVER:FEATURE,...), or one it presents so that the tool
    cannot read all of it, where the tool says so: a note on the message
    (SERVER:...:FEATURE,...)."""
    name, _, gaps = server.partition(":")
    left_out, _, noted = gaps.partition(":")
    left_out = set(filter(None, left_out.split(",")))
    noted = set(filter(None, noted.split(",")))
    skipped = 0
    excused = 0
    file_of = {}
    with open(uid_map) as f:
        for line in f:
            uid, _, path = line.rstrip("\n").partition(" ")
            file_of[int(uid)] = os.path.basename(path)
    shown = {}
    problems = []
    for obj in objects(imap_json):
        m = re.fullmatch(r"imaps://alice@127\.0\.0\.1:\d+/[^;]+;UIDVALIDITY=\d+/;UID=(\d+)",
                         obj.get("path", ""))
        if not m or obj.get("kind") != "imap":
            problems.append(["not a message of the mailbox: %s" % json.dumps(obj)[:300]])
            continue
        uid = int(m.group(1))
        if uid not in file_of:
            problems.append(["UID %d: no such message was stored" % uid])
            continue
        shown[file_of[uid]] = obj
    for uid in sorted(file_of):
        base = file_of[uid]
        if left_out & set(features.get(base, ())):
            skipped += 1
            continue
        mine, theirs = disk.get(base), shown.get(base)
        if mine is None or theirs is None:
            problems.append(["%s (UID %d): shown %s only" % (
                base, uid, "from disk" if theirs is None else "over IMAP")])
            continue
        a, b = pretty(without_where(mine)), pretty(without_where(theirs))
        if a != b and noted & set(features.get(base, ())) and theirs.get("notes"):
            excused += 1
            continue
        if a != b:
            problems.append(["%s (UID %d):" % (base, uid)] + [
                "  " + line for line in difflib.unified_diff(
                    a, b, "disk", name, n=2, lineterm="")][2:])
    print("%s: %d messages stored, %d shown, %d differ from disk%s" % (
        name, len(file_of), len(shown), len(problems),
        "; %d left out (%s)" % (skipped, " ".join(sorted(left_out))) if skipped else "")
        + ("; %d differ with a note (%s)" % (excused, " ".join(sorted(noted)))
           if excused else ""))
    for p in problems[:SHOWN]:
        print("\n".join("  " + line for line in p))
    if len(problems) > SHOWN:
        print("  (%d more)" % (len(problems) - SHOWN))
    return len(problems)


def main():
    args = sys.argv[1:]
    if len(args) < 5 or (len(args) - 2) % 3:
        sys.exit("usage: compare_doors.py DISK_JSON MANIFEST (SERVER UID_MAP IMAP_JSON)...")
    disk = {}
    for obj in objects(args[0]):
        disk[os.path.basename(obj["path"])] = obj
    with open(args[1]) as f:
        features = {name: case["features"] for case in json.load(f)["cases"]
                    for name in case.get("maildir", [])}
    named = sum(1 for obj in disk.values()
                if obj.get("records") or obj.get("others") or obj.get("signers"))
    print("disk: %d messages, %d with recipients or signers" % (len(disk), named))
    failed = 0 if named else 1
    for at in range(2, len(args), 3):
        failed += compare(disk, features, *args[at:at + 3])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
