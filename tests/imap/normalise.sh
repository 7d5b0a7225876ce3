# SPDX-License-Identifier: MIT
# Sourced by the IMAP tests, which hold a mailbox read over IMAP against the
# same mail read from disk.
#
# normalise FILE: the JSON objects of FILE without where they were found,
# sorted; with "imap", checks each path is a message URL first.
normalise() {
  "${python:-python3}" - "$@" <<'PY'
import json, re, sys
rows = []
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if len(sys.argv) > 2:
        assert o["kind"] == "imap", o
        assert re.fullmatch(r"imaps?://(alice@)?127\.0\.0\.1:\d+/[^;]+;UIDVALIDITY=\d+/;UID=\d+",
                            o["path"]), o["path"]
    for key in ("path", "message", "kind"):
        o.pop(key, None)
    rows.append(json.dumps(o, sort_keys=True))
print("\n".join(sorted(rows)))
PY
}
