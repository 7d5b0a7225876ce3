#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's example of a store read in shards, run as written: one
# recipscan-mail --json per top folder under GNU parallel, the output merged
# in folder order, then the messages counted per recipient. The merged lines
# must be those of one run over the whole store, in the same order.
#
#   shards-example.sh RECIPSCAN_MAIL DATA_DIR
# Exits 77 (skipped) without GNU parallel.
set -euo pipefail
tool=$1 data=$2
command -v parallel >/dev/null || { echo "shards-example: GNU parallel is missing (apt-get install parallel)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "$0")/make-store.sh" "$data" "$work/store"
rm "$work/store/loose/up"  # a link up the tree is a loop for one run, not for a shard
mkdir "$work/bin"
ln -s "$tool" "$work/bin/recipscan-mail"
export PATH="$work/bin:$PATH"
cd "$work"

# --- as in the README ---
find store -mindepth 1 -maxdepth 1 | LC_ALL=C sort |
  parallel --keep-order --jobs 4 recipscan-mail --json --jobs 1 {} > all.jsonl || true
python3 -c '
import collections, json, sys
count = collections.Counter()
for line in open(sys.argv[1], encoding="utf-8"):
    message = json.loads(line)
    for record in message.get("records", []):
        if record["role"] == "recipient":
            count[record["name"], record["serial"]] += 1
for (name, serial), n in sorted(count.items()):
    print(f"{n:6}  \"{name}\"   {serial} ")
' all.jsonl > recipients.txt
# --- end ---

recipscan-mail --json store > whole.jsonl 2>/dev/null || true
if ! cmp -s whole.jsonl all.jsonl; then
  diff -u whole.jsonl all.jsonl
  echo "shards-example: the shards' merged output differs from one run's"
  exit 1
fi
cat > wanted <<'TXT'
     9  "Fixture Printable CA"   00 C8 
     9  "Fixture Printable CA"   05 
     3  "Fixture Printable CA"   09 
     6  "Fixture Printable CA"   3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 
TXT
diff -u wanted recipients.txt || { echo "shards-example: the counts differ (above)"; exit 1; }
echo "shards-example: all good"
