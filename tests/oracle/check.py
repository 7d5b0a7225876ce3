#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The oracle test: generates inputs (generate.py), reads each with Python's
# email package and asn1crypto (oracle.py), runs `recipscan-mail --json
# --all` over them, and holds the two against each other, message by
# message: each recipient, signer and preferred certificate the oracle finds
# is shown exactly once (a recipient or signer as a record where the report
# can show it, else among "others" or "signers"; a preference in "prefers"
# where the output has that list, else nowhere), and nothing else is shown;
# the people who signed, by the certificates the message carries, are its
# "signed_by", in any order. A message may miss what the oracle finds where it says why: any entry of
# its "notes", or, for a recipient, its "recipients_note" (the counts of
# omitted entries alike); the summary counts such misses, and --strict
# takes them for disagreements. A disagreement prints the case, its seed,
# its features, the fewest of them that still make it fail, and what
# differs, and saves the input under the failures folder. So that the
# comparison cannot pass by being blind, each agreeing message's output is
# also compared with one entry dropped and with one repeated: each such
# mutant must disagree.
#
#   check.py RECIPSCAN_MAIL [--cases N] [--seed S] [--work DIR]
#            [--failures DIR] [--all-features] [--probe N] [--jobs N]
#            [--maildir DIR] [--strict]
#
# --all-features: the known gaps too. --maildir DIR: the mails written as a
# Maildir as well, and recipscan-mail's reading of it checked the same way.
# --probe N: for each feature, N cases that have it on top of what passes,
# and which of them fail: the list to keep KNOWN_GAPS by.
import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import asn1crypto  # noqa: F401
except ImportError:
    print("skipped: asn1crypto is not installed (apt-get install python3-asn1crypto)")
    sys.exit(77)
import generate  # noqa: E402
import oracle  # noqa: E402


def make(job):
    """Writes case |index| and reads it with the oracle."""
    seed, index, enabled, forced, folder = job
    name, data, features, mails = generate.make_case(seed, index, enabled, forced)
    path = os.path.join(folder, name)
    os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    try:
        messages = oracle.expected(path, os.path.splitext(name)[1])
        error = None
    except Exception as e:  # the generator wrote what the oracle cannot read
        messages, error = [], "oracle: %s" % str(e).splitlines()[0]
    return {"case": index, "file": name, "path": path, "features": features,
            "expected": messages, "oracle_error": error, "mails": mails}


def run_tool(tool, paths):
    """recipscan-mail's JSON objects per path, in message order."""
    out = subprocess.run([tool, "--json", "--all", "--jobs", "1"] + paths,
                         capture_output=True, timeout=600)
    shown = {}
    for line in out.stdout.decode("utf-8", "surrogateescape").splitlines():
        obj = json.loads(line)
        shown.setdefault(obj["path"], []).append(obj)
    return shown


def describe(e):
    if e["id"] == "issuer-serial":
        what = 'issuer "%s" (%s) serial %s' % (e["issuer"], e["string"], e["serial"])
    elif e["id"] in ("key-id", "shared-key"):
        what = "%s %s" % (e["id"], e["key_id"])
    elif e["id"] == "other":
        what = "other " + e["oid"]
    else:
        what = e["id"]
    return "%s %s" % (e["role"], what)


def split_unescaped(text, sep):
    parts, current, escaped = [], "", False
    for c in text:
        if c == sep and not escaped:
            parts.append(current)
            current = ""
            continue
        escaped = c == "\\" and not escaped
        current += c
    return parts + [current]


def normal_issuer(text):
    """The text with the values of a multi-valued RDN in one order (RFC
    4514 leaves it open; openssl prints them last first) and hex in lower
    case."""
    rdns = []
    for rdn in split_unescaped(text, ","):
        values = sorted(v.lower() if "=#" in v else v for v in split_unescaped(rdn, "+"))
        rdns.append("+".join(values))
    return ",".join(rdns)


def issuer_matches(expected, shown):
    mine, theirs = normal_issuer(expected["issuer"]), normal_issuer(shown)
    if mine == theirs or expected.get("empty_rdn"):
        return True
    # A name too long for the output is cut after an attribute and ends
    # in an ellipsis.
    if not theirs.endswith(",\u2026"):
        return False
    # Cut after an attribute: the last RDN kept may lack some of its values.
    kept = split_unescaped(theirs[:-2], ",")
    full = split_unescaped(mine, ",")[:len(kept)]
    if len(full) < len(kept) or full[:-1] != kept[:-1]:
        return False
    return set(split_unescaped(kept[-1], "+")) <= set(split_unescaped(full[-1], "+"))


def matches(e, entry):
    """Whether the output's |entry| (source, object) shows entity |e|."""
    source, obj = entry
    role = {"records": None, "others": "recipient", "signers": "signer",
            "prefers": "prefers"}[source]
    if source == "records":
        role = obj.get("role")
        return (e["role"] == role and e.get("record") is not None
                and (obj["name"], obj["serial"]) == e["record"])
    if e["role"] != role:
        return False
    if e["id"] == "issuer-serial":
        if obj.get("serial") != e["serial"]:
            return False
        if "issuer" in obj:
            return (obj.get("string", e["string"]) == e["string"]
                    and issuer_matches(e, obj["issuer"]))
        # A preference written as a record.
        return e.get("record") is not None and obj.get("name") == e["record"][0]
    if obj.get("id") != e["id"]:
        return False
    if e["id"] in ("key-id", "shared-key"):
        return obj.get("key_id") == e["key_id"]
    if e["id"] == "other":
        return obj.get("oid") == e["oid"]
    return True


def shown_entry(source, obj):
    if source == "records":
        return '%s record "%s" %s' % (obj["role"], obj["name"], obj["serial"])
    body = {k: v for k, v in obj.items() if k != "cut"}
    return "%s %s" % (source, json.dumps(body, ensure_ascii=False))


def notes_of(obj, role=None):
    """The notes of a message that excuse a missing entity of |role|: its
    "notes", whatever they are about; "recipients_note" and the counts of
    omitted records and others for a recipient, of omitted signers for a
    signer."""
    notes = [n if isinstance(n, str) else json.dumps(n) for n in obj.get("notes") or []]
    keys = {"recipient": ("recipients_note", "records_omitted", "others_omitted"),
            "signer": ("records_omitted", "signers_omitted")}.get(role, (
                "recipients_note", "records_omitted", "others_omitted", "signers_omitted"))
    for key in keys:
        if obj.get(key):
            notes.append(obj[key] if key == "recipients_note" else "%s: %s" % (key, obj[key]))
    return notes


# Messages that miss what the oracle finds but say why: (first missed, note).
EXCUSED = []
STRICT = False  # --strict: a note excuses nothing


def person(e):
    """A signed_by entity, or a "signed_by" entry, as a comparable tuple."""
    return (e.get("name") or "", e.get("email") or "", e["id"],
            e.get("serial", e.get("key_id", "")))


def compare_message(expected, obj):
    """The differences between the oracle's entities and one JSON object."""
    if "error" in obj:
        return ["error: " + obj["error"]] if expected else []
    has_prefers = "prefers" in obj
    # Who signed is compared apart: a list of its own, in any order (a
    # nested part's signers come before those of the part around it).
    people = sorted(person(e) for e in expected if e["role"] == "signed_by")
    expected = [e for e in expected if e["role"] != "signed_by"]
    shown_people = sorted(person(dict(p, role="signed_by"))
                          for p in obj.get("signed_by") or [])
    pool = []
    for source in ("records", "others", "signers", "prefers"):
        for item in obj.get(source) or []:
            pool.append((source, item))
    used = [False] * len(pool)
    missing = []
    # A certificate preferred twice (S/MIME's attribute and Microsoft's
    # name it alike) is one preference.
    seen = set()
    unique = []
    for e in expected:
        if e["role"] == "prefers":
            key = (e["id"], normal_issuer(e.get("issuer", "")), e.get("serial"),
                   e.get("key_id"))
            if key in seen:
                continue
            seen.add(key)
        unique.append(e)
    for e in unique:
        if e["role"] == "prefers" and not has_prefers:
            continue  # not shown at all today, and must not show as a signer
        for i, entry in enumerate(pool):
            if not used[i] and matches(e, entry):
                used[i] = True
                break
        else:
            missing.append(e)
    problems = []
    for e in missing:
        notes = notes_of(obj, e["role"])
        if STRICT or not notes:
            problems.append("missing " + describe(e))
        else:
            EXCUSED.append((describe(e), notes[0]))
    notes = notes_of(obj)
    problems += ["extra " + shown_entry(*pool[i]) for i in range(len(pool)) if not used[i]]
    # A message with a note may have lost a signer, and with it its name.
    if people != shown_people and (STRICT or not notes):
        problems.append("signed by %s, the oracle reads %s" % (shown_people, people))
    if problems and (obj.get("verdict") or notes):
        problems.append("its verdict: %s; notes: %s" % (obj.get("verdict"), notes))
    return problems


def compare_case(case, shown_objs):
    """The differences for one case, as lines."""
    if case["oracle_error"]:
        return [case["oracle_error"]]
    expected = case["expected"]
    problems = []
    if len(shown_objs) != len(expected):
        problems.append("%d messages shown, the oracle reads %d" % (
            len(shown_objs), len(expected)))
    for n, (exp, obj) in enumerate(zip(expected, shown_objs), 1):
        problems += ["message %d: %s" % (n, p) if len(expected) > 1 else p
                     for p in compare_message(exp, obj)]
    return problems


def check_cases(tool, cases, folder, mutants=None):
    """The problems of each case; with |mutants| (a list), also whether
    the comparison tells each agreeing message's output with one entry
    dropped, or one repeated, from the real one: (caught, tried) appended."""
    shown = run_tool(tool, [c["path"] for c in cases])
    results = {c["case"]: compare_case(c, shown.get(c["path"], [])) for c in cases}
    if mutants is not None:
        mutants.append(mutate(cases, shown, results))
    return results


def mutate(cases, shown, results):
    """Each entry of each agreeing message dropped, then repeated: every
    such output must disagree, or the comparison is blind to it. A message
    with a note is left out, as its note may excuse the change."""
    caught = tried = 0
    for case in cases:
        if results[case["case"]]:
            continue
        for expected, obj in zip(case["expected"], shown.get(case["path"], [])):
            if notes_of(obj):
                continue
            for source in ("records", "others", "signers", "signed_by", "prefers"):
                for i in range(len(obj.get(source) or [])):
                    entries = obj[source]
                    for changed in (entries[:i] + entries[i + 1:],
                                    entries + [entries[i]]):
                        tried += 1
                        if compare_message(expected, dict(obj, **{source: changed})):
                            caught += 1
    return caught, tried


def generate_cases(seed, indexes, enabled, forced, folder, jobs):
    os.makedirs(folder, exist_ok=True)
    work = [(seed, i, enabled, forced, folder) for i in indexes]
    if jobs > 1:
        with multiprocessing.Pool(jobs) as pool:
            return pool.map(make, work, chunksize=16)
    return [make(w) for w in work]


def minimize(tool, seed, case, enabled, folder):
    """The fewest features that still make |case| fail: each left out in
    turn, kept out where the case still fails."""
    on = set(enabled)
    last, kept = None, case["features"]
    for _ in range(2):
        for f in kept:
            trial = on - {f}
            c = make((seed, case["case"], trial, (), folder))
            if c["oracle_error"]:
                continue
            problems = compare_case(c, run_tool(tool, [c["path"]]).get(c["path"], []))
            if problems:
                on, last, kept = trial, problems, c["features"]
    return kept, last


def save(case, problems, failures, seed):
    os.makedirs(failures, exist_ok=True)
    shutil.copy(case["path"], os.path.join(failures, case["file"]))
    with open(os.path.join(failures, case["file"] + ".txt"), "w", encoding="utf-8") as f:
        f.write("seed %s case %d\nfeatures: %s\n%s\n" % (
            seed, case["case"], " ".join(case["features"]), "\n".join(problems)))


def run(a):
    enabled = generate.enabled_features(a.all_features)
    work = a.work or tempfile.mkdtemp(prefix="oracle-")
    folder = os.path.join(work, "inputs")
    cases = generate_cases(a.seed, range(a.start, a.start + a.cases), enabled, (),
                           folder, a.jobs)
    mutants = []
    results = check_cases(a.tool, cases, folder, mutants)
    caught, tried = mutants[0]
    if a.maildir:
        write_maildir(cases, a.maildir)
        check_maildir(a.tool, cases, a.maildir, results)
    failed = [c for c in cases if results[c["case"]]]
    excused = list(EXCUSED)
    entities = sum(len(m) for c in cases for m in c["expected"])
    messages = sum(len(c["expected"]) for c in cases)
    for n, case in enumerate(failed):
        problems = results[case["case"]]
        print("FAIL seed %s case %d (%s): %s" % (a.seed, case["case"], case["file"],
                                                 " ".join(case["features"])))
        if n < a.minimize:
            kept, last = minimize(a.tool, a.seed, case, enabled,
                                  os.path.join(work, "minimize"))
            print("  fails with only: %s" % " ".join(kept))
            problems = last or problems
        for p in problems[:6]:
            print("  " + p)
        if len(problems) > 6:
            print("  (%d more)" % (len(problems) - 6))
        save(case, results[case["case"]], a.failures, a.seed)
    if excused:
        print("%d recipients or signers missing where the message says why, e.g. %s: %s"
              % (len(excused), *excused[0]))
    print("oracle: of %d outputs with one entry dropped or repeated, %d told apart" % (
        tried, caught))
    print("oracle: seed %s, %d cases, %d messages, %d recipients/signers/preferences: "
          "%d agree, %d disagree%s" % (
              a.seed, len(cases), messages, entities, len(cases) - len(failed),
              len(failed), " (inputs in %s)" % a.failures if failed else ""))
    if not a.work:
        shutil.rmtree(work)
    return 1 if failed or caught < tried else 0


def probe(a):
    """Each feature on top of what passes: which fail today."""
    base = generate.enabled_features(False)
    work = a.work or tempfile.mkdtemp(prefix="oracle-probe-")
    failing = []
    for feature in generate.ALL_FEATURES:
        forced = {feature, *generate.NEEDS.get(feature, [])}
        enabled = base | forced
        folder = os.path.join(work, feature)
        cases = generate_cases(a.seed, range(a.start, a.start + a.probe), enabled,
                               forced, folder, a.jobs)
        cases = [c for c in cases if feature in c["features"]]
        results = check_cases(a.tool, cases, folder)
        bad = [c for c in cases if results[c["case"]]]
        mark = "gap" if feature in generate.KNOWN_GAPS else ""
        via = [f for f in generate.NEEDS.get(feature, []) if f in generate.KNOWN_GAPS]
        if via:
            mark += " (with %s)" % " ".join(via)
        noted = len(EXCUSED)
        if noted:
            mark += " %d noted, e.g. %s: %s" % (noted, *EXCUSED[0])
        del EXCUSED[:]
        print("%-24s %4d/%-4d fail %s" % (feature, len(bad), len(cases), mark))
        if bad:
            failing.append(feature)
            case = bad[0]
            print("    e.g. seed %s case %d (%s): %s" % (a.seed, case["case"], case["file"],
                                                       results[case["case"]][0]))
            save(case, results[case["case"]], os.path.join(a.failures, feature), a.seed)
    print("failing features: " + " ".join(failing))
    listed = sorted(generate.KNOWN_GAPS)
    print("KNOWN_GAPS now:   " + " ".join(listed))
    if not a.work:
        shutil.rmtree(work)
    return 0


def check_maildir(tool, cases, maildir, results):
    """The same mails read from the Maildir: the oracle's entities of each
    held against its object, added to the case's problems."""
    shown = run_tool(tool, [maildir])
    by_path = {}
    for objs in shown.values():
        for obj in objs:
            by_path[os.path.basename(obj["path"])] = obj
    for case in cases:
        for i, name in enumerate(maildir_names(case)):
            obj = by_path.get(name)
            if obj is None:
                results[case["case"]].append("maildir %s: not shown" % name)
                continue
            results[case["case"]] += ["maildir %s: %s" % (name, p) for p in
                                      compare_message(case["expected"][i], obj)]


def maildir_names(case):
    return ["%s.%d.oracle:2," % (case["file"], i) for i in range(1, len(case["mails"]) + 1)]


def write_maildir(cases, maildir):
    """The mails of the corpus as one Maildir, for reading over IMAP."""
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for case in cases:
        for name, m in zip(maildir_names(case), case["mails"]):
            with open(os.path.join(maildir, "cur", name), "wb") as f:
                f.write(m)


def main():
    # Issuers are Unicode: written as UTF-8 whatever the locale says (CTest
    # may run this under a C locale).
    sys.stdout.reconfigure(encoding="utf-8", errors="backslashreplace")
    p = argparse.ArgumentParser(description="The oracle test.")
    p.add_argument("tool", help="recipscan-mail")
    p.add_argument("--cases", type=int, default=2000)
    p.add_argument("--seed", default="1")
    p.add_argument("--start", type=int, default=0)
    p.add_argument("--work", help="keep the inputs here")
    p.add_argument("--failures", default="oracle-failures")
    p.add_argument("--maildir", help="write the mails as a Maildir here too, "
                   "and check it read from disk")
    p.add_argument("--all-features", action="store_true",
                   help="the known gaps too")
    p.add_argument("--minimize", type=int, default=3,
                   help="minimize the first N failures")
    p.add_argument("--probe", type=int, default=0)
    p.add_argument("--strict", action="store_true",
                   help="a note does not excuse what a message misses")
    p.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    a = p.parse_args()
    global STRICT
    STRICT = a.strict
    return probe(a) if a.probe else run(a)


if __name__ == "__main__":
    sys.exit(main())
