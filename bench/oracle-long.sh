#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The long oracle run: recipscan-mail held against Python's email package and
# asn1crypto (tests/oracle/check.py) on CASES generated inputs from SEED on,
# in runs of 5000 with seeds SEED, SEED+1, ...; then, with --probe, each shape
# feature alone on top of what passes, which lists the features that fail
# (the known gaps, tests/oracle/generate.py's KNOWN_GAPS, included). CI runs
# 3000 cases of seed 1 (the mail_oracle test); this is the run to make after
# a change to the mail reader or the CMS readers.
#
# Usage: bench/oracle-long.sh [CASES [SEED [RECIPSCAN_MAIL]]]
#   (default 50000 cases from seed 1000, build/recipscan-mail, built if
#   missing)
# Failing inputs go to build/oracle-long/failures-SEED/. Exits 1 if any run
# disagreed, after running them all.
set -euo pipefail

cd "$(dirname "$0")/.."
cases=${1:-50000}
seed=${2:-1000}
tool=${3:-build/recipscan-mail}
python=/usr/bin/python3
[[ -x $python ]] || python=python3
if [[ ! -x $tool ]]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j2 --target recipscan-mail >/dev/null
fi
out=build/oracle-long
mkdir -p "$out"

failed=0
while ((cases > 0)); do
  n=$((cases < 5000 ? cases : 5000))
  "$python" tests/oracle/check.py "$tool" --cases "$n" --seed "$seed" \
    --failures "$out/failures-$seed" --minimize 3 | tail -n 25 || failed=1
  cases=$((cases - n))
  seed=$((seed + 1))
done
echo "== each feature alone, 100 cases each"
"$python" tests/oracle/check.py "$tool" --probe 100 --seed "$seed" \
  --failures "$out/probe"
exit "$failed"
