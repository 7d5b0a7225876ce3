# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the Wine tests: a work folder ($work), Wine's prefix (kept in
# $WINEPREFIX if set, else in $work) and its command ($wine), and one Wine
# server for the whole run: started afresh, each program would wait seconds
# for it. It is stopped at the end if this run started it, and $work removed.
work=$(mktemp -d)
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$work/prefix}
wine=$(command -v wine64 || command -v wine)

mkdir -p "$WINEPREFIX"
own_server=false
wineserver -p 2> /dev/null && own_server=true
finish() {
  if $own_server; then
    wineserver -k
    wineserver -w
  fi
  rm -rf "$work"
}
trap finish EXIT
