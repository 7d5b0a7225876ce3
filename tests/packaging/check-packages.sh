#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the release packages as a packager or a Windows user meets them.
#
#   check-packages.sh deb PACKAGE.deb VERSION
#       lintian passes it with no error, warning or hardening remark; it holds
#       the programs, their gzipped manual pages with VERSION in the footer,
#       and the copyright and changelog; its control fields are filled in.
#   check-packages.sh zip PACKAGE.zip VERSION
#       it is recipscan-VERSION-win64.zip and holds recipscan.exe,
#       recipscan-mail.exe, recipscan-lines.exe, README.md and LICENSE; each .exe's version
#       resource names the product, VERSION, the file, a description and the
#       copyright.
#
# Needs lintian and dpkg-deb for a .deb; unzip and Debian's python3-pefile
# for a zip.
set -euo pipefail

kind=$1 package=$2 version=$3
failures=0
fail() { echo "check-packages: $package: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_deb() {
  # Info tags are shown so that the hardening ones, which are infos, count.
  lintian --display-info --tag-display-limit 0 "$package" > "$work/lintian" || true
  cat "$work/lintian"
  if grep -E '^(E|W): |hardening-' "$work/lintian" >/dev/null; then
    fail "lintian has errors, warnings or hardening remarks (above)"
  fi

  [[ $(dpkg-deb -f "$package" Version) == "$version" ]] ||
    fail "version $(dpkg-deb -f "$package" Version), not $version"
  for field in Section Priority Description Maintainer; do
    [[ -n $(dpkg-deb -f "$package" "$field") ]] || fail "no $field field"
  done
  # The extended description: the lines after the synopsis.
  [[ $(dpkg-deb -f "$package" Description | wc -l) -gt 2 ]] ||
    fail "no extended description"

  dpkg-deb -x "$package" "$work/root"
  # A dynamically linked program needs its libraries in Depends (shlibdeps);
  # a static one (no program interpreter) needs none.
  local program
  for program in "$work"/root/usr/bin/*; do
    if readelf -lW "$program" | grep -q 'Requesting program interpreter'; then
      [[ -n $(dpkg-deb -f "$package" Depends) ]] ||
        fail "no Depends field, though ${program##*/} is linked dynamically"
    fi
  done
  local doc=$work/root/usr/share/doc/recipscan
  for file in usr/bin/recipscan usr/share/man/man1/recipscan.1.gz \
      usr/bin/recipscan-mail usr/share/man/man1/recipscan-mail.1.gz \
      usr/bin/recipscan-lines usr/share/man/man1/recipscan-lines.1.gz \
      usr/share/doc/recipscan/copyright usr/share/doc/recipscan/changelog.gz; do
    [[ -f $work/root/$file ]] || fail "no /$file"
  done
  for program in recipscan recipscan-mail recipscan-lines; do
    zcat "$work/root/usr/share/man/man1/$program.1.gz" 2>/dev/null |
      grep -q "^\.TH ${program^^} 1 .* \"recipscan $version\"" ||
      fail "$program's manual page's footer does not say recipscan $version"
  done
  zcat "$doc/changelog.gz" 2>/dev/null | head -1 | grep -qF "recipscan ($version)" ||
    fail "the changelog does not start with release $version"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$doc/copyright" 2>/dev/null || fail "the copyright file is not machine-readable"
}

check_zip() {
  local top=recipscan-$version-win64
  [[ $(basename "$package") == "$top.zip" ]] || fail "not named $top.zip"
  unzip -Z1 "$package" | grep -v '/$' | sort > "$work/listed"
  printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/recipscan.exe" \
    "$top/recipscan-mail.exe" "$top/recipscan-lines.exe" | sort > "$work/wanted"
  diff -u "$work/wanted" "$work/listed" || fail "holds other files than those wanted"
  unzip -q "$package" -d "$work"
  local exe
  for exe in recipscan.exe recipscan-mail.exe recipscan-lines.exe; do
    /usr/bin/python3 - "$work/$top/$exe" "$version" <<'PY' || fail "$exe's version resource"
import sys
import pefile

exe, version = sys.argv[1], sys.argv[2]
pe = pefile.PE(exe)
strings = {}
for info in getattr(pe, "FileInfo", [[]])[0]:
    for table in getattr(info, "StringTable", []):
        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
wanted = {"ProductName": "recipscan", "ProductVersion": version,
          "FileVersion": version, "OriginalFilename": exe.rsplit("/", 1)[-1]}
bad = [f"{k} is {strings.get(k)!r}, not {v!r}" for k, v in wanted.items()
       if strings.get(k) != v]
for key in ("FileDescription", "LegalCopyright"):
    if not strings.get(key):
        bad.append(f"no {key}")
if not strings.get("LegalCopyright", "").startswith("Copyright (c) "):
    bad.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
major, minor, patch = (int(n) for n in version.split("."))
fixed = pe.VS_FIXEDFILEINFO[0]
if (fixed.FileVersionMS, fixed.FileVersionLS) != ((major << 16) | minor, patch << 16):
    bad.append("the numeric file version differs")
for line in bad:
    print("check-packages:", line)
print("version resource:", strings)
sys.exit(1 if bad else 0)
PY
  done
}

case $kind in
  deb) check_deb ;;
  zip) check_zip ;;
  *) echo "usage: check-packages.sh deb|zip PACKAGE VERSION" >&2; exit 2 ;;
esac
if ((failures)); then exit 1; fi
echo "check-packages: $package: all good"
