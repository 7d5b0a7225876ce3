#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the .msg test fixtures with olefile, a compound file reader written
apart from this project, so that the test writer and the project's reader
cannot agree on a wrong layout: every storage and stream the fixture's tree
holds must be there, with exactly its bytes, and nothing else.

    check_msg_olefile.py MSG_FIXTURES DATA_DIR OUT_DIR

runs the fixture writer MSG_FIXTURES, then checks what it wrote. Exits 77
(skipped) when olefile is not installed (Debian: python3-olefile)."""
import os
import subprocess
import sys

try:
    import olefile
except ImportError:
    print("skipped: olefile is not installed (apt-get install python3-olefile)")
    sys.exit(77)


def check(msg, manifest, folder):
    with open(manifest) as f:
        lines = [line.rstrip("\n").split(" ") for line in f]
    version = int(lines[0][1])
    storages = {line[1] for line in lines if line[0] == "storage"}
    streams = {line[1]: line[2] for line in lines if line[0] == "stream"}
    problems = []
    # Any defect olefile notices, even a small one, is an error.
    ole = olefile.OleFileIO(msg, raise_defects=olefile.DEFECT_INCORRECT)
    want_sector = 4096 if version == 4 else 512
    if ole.sector_size != want_sector:
        problems.append(f"sector size {ole.sector_size}, not {want_sector}")
    found_storages = {"/".join(p) for p in ole.listdir(streams=False, storages=True)}
    found_streams = {"/".join(p) for p in ole.listdir(streams=True, storages=False)}
    if found_storages != storages:
        problems.append(f"storages differ: {sorted(found_storages ^ storages)}")
    if found_streams != set(streams):
        problems.append(f"streams differ: {sorted(found_streams ^ set(streams))}")
    for path, file in streams.items():
        if path not in found_streams:
            continue
        with open(os.path.join(folder, file), "rb") as f:
            want = f.read()
        got = ole.openstream(path).read()
        if got != want:
            problems.append(f"{path}: {len(got)} bytes differ from the {len(want)} written")
        if ole.get_size(path) != len(want):
            problems.append(f"{path}: size {ole.get_size(path)}, not {len(want)}")
    ole.close()
    return problems


def main():
    writer, data_dir, out_dir = sys.argv[1:4]
    subprocess.run([writer, data_dir, out_dir], check=True)
    names = sorted(n[:-4] for n in os.listdir(out_dir) if n.endswith(".msg"))
    if not names:
        print("no fixtures written")
        return 1
    failed = False
    for name in names:
        base = os.path.join(out_dir, name)
        problems = check(base + ".msg", base + ".streams", base + ".d")
        print(f"{name}: {'ok' if not problems else 'FAILED'}")
        for p in problems:
            print("  " + p)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
