# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What each fuzz target starts from and runs with, in one place for CI
# (.ci/run) and the long runs (bench/fuzz-long.sh). Sourced from the source
# folder, after the fuzz preset's build (build-fuzz) and the test build
# (build, for the .msg seeds) are made.

# fuzz_seeds TARGET: prints the seed files of TARGET, one a line; none for a
# target not named here.
fuzz_seeds() {
  case $1 in
    recipscan_fuzz) printf '%s\n' tests/data/*.p7m ;;
    unwrap_fuzz)
      printf '%s\n' tests/data/*.p7m tests/data/*.pem tests/data/*.b64 \
        tests/data/*.eml tests/data/*.mbox fuzz/seeds/* ;;
    session_fuzz)
      printf '%s\n' tests/data/*.p7m tests/data/*.eml tests/data/*.pem \
        tests/data/*.b64 tests/data/signed-by/*.p7m fuzz/seeds/* ;;
    recipient_info_fuzz)
      printf '%s\n' tests/data/*.p7m tests/data/recipients/*.p7m ;;
    signer_info_fuzz)
      printf '%s\n' tests/data/signed*.p7m tests/data/signers/*.p7m \
        tests/data/signed-by/*.p7m fuzz/seeds/signed-*.p7m ;;
    imap_fuzz) printf '%s\n' fuzz/imap-seeds/* ;;
    mbox_split_fuzz) printf '%s\n' tests/data/*.mbox fuzz/seeds/*.mbox ;;
    msg_fuzz)
      # Written by the test program that writes compound files.
      build/tests/msg_fixtures tests/data build-fuzz/msg-fixtures > /dev/null &&
        find build-fuzz/msg-fixtures -maxdepth 1 -name '*.msg' -size -64k ;;
    cert_fuzz) printf '%s\n' tests/data/certs/* ;;
    pkcs12_fuzz) printf '%s\n' tests/data/certs/*.p12 ;;
  esac
}

# fuzz_options TARGET: prints libFuzzer's options for TARGET, one a line: its
# dictionary, if it has one, and for the unwrapper's and the session's
# targets inputs long enough to pass a 1 KiB header field.
fuzz_options() {
  [[ -f fuzz/$1.dict ]] && echo "-dict=fuzz/$1.dict"
  case $1 in
    unwrap_fuzz | session_fuzz | mbox_split_fuzz) echo "-max_len=65536" ;;
  esac
  return 0
}

# fuzz_corpus TARGET DIR: makes DIR afresh with TARGET's seeds, each under a
# name of its own, since two seeds may share a file name; fails if TARGET has
# no seeds.
fuzz_corpus() {
  local seeds i
  mapfile -t seeds < <(fuzz_seeds "$1")
  rm -rf "$2" && mkdir -p "$2"
  for i in "${!seeds[@]}"; do
    cp "${seeds[$i]}" "$2/$i-${seeds[$i]##*/}"
  done
  ((${#seeds[@]}))
}
