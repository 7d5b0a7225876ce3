#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's recipes of "Which of my certificates is it?" exactly as
# written there, on the fixture certificates (tests/data/certs), under sh, bash
# and zsh (when installed: it is what a macOS terminal runs). A recipe
# passes when its lines are the ones recipscan reports for a message encrypted
# to the same certificates: nothing missing, nothing extra, nothing twice. The
# section's example of recipscan-lines must be what it prints, and the manual
# page must show the same code as the README.
#
# Usage: tests/cert-recipes.sh RECIPSCAN RECIPSCAN_LINES SOURCE_DIR
set -uo pipefail

tool=$(realpath "$1")
lines_tool=$(realpath "$2")
src=$(realpath "$3")
certs=$src/tests/data/certs
for program in openssl certutil setsid; do
  if ! command -v "$program" > /dev/null; then
    echo "cert-recipes: $program is missing (apt-get install openssl libnss3-tools)"
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$tool" "$work/bin/recipscan"
ln -s "$lines_tool" "$work/bin/recipscan-lines"
printf 'Meet at noon.\r\n' > "$work/content.txt"

passed=0
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*"
}

# The section's code blocks, in order: README.N.LANGUAGE from the README, and
# man.N from the manual page with its escapes undone.
awk -v out="$work/README" '
  /^## / { section = ($0 == "## Which of my certificates is it?"); next }
  !section { next }
  /^```/ { if (f) { close(f); f = "" } else { f = out "." ++n "." substr($0, 4); printf "" > f }; next }
  f { print > f }' "$src/README.md"
awk -v out="$work/man" '
  /^\.SH / { section = ($0 == ".SH \"WHICH OF MY CERTIFICATES IS IT?\""); next }
  !section { next }
  /^\.nf$/ { f = out "." ++n; printf "" > f; next }
  /^\.fi$/ { close(f); f = ""; next }
  f { print > f }' "$src/man/recipscan.1.in"
n=$(find "$work" -maxdepth 1 -name 'README.*' | wc -l)
if [[ $n == 0 ]]; then
  echo "cert-recipes: no code in the README's \"Which of my certificates is it?\""
  exit 1
fi
for ((i = 1; i <= n; i++)); do
  readme=$(echo "$work/README.$i".*)
  man="$work/man.$i"
  if [[ ! -f $man ]]; then
    fail "the manual page lacks the README's block $i ($(head -n 1 "$readme"))"
  elif ! diff <(sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(ga/`/g' -e 's/\\(ha/^/g' \
                  -e 's/\\(ti/~/g' -e 's/\\&//g' -e 's/\\e/\\/g' "$man") "$readme"; then
    fail "the manual page's block $i differs from the README's (< manual page, > README)"
  else
    passed=$((passed + 1))
  fi
done
[[ -f $work/man.$((n + 1)) ]] && fail "the manual page has more code blocks than the README"

# The example: its first line is the command, from the source folder, the
# rest what it prints, standard output and error together.
example=$(echo "$work/README.1.")
if [[ ! -f $example ]] || ! head -n 1 "$example" | grep -q '^\$ recipscan-lines '; then
  fail "the section's first block is not an example of recipscan-lines"
else
  command=$(head -n 1 "$example" | cut -c 3-)
  if (cd "$src" && PATH=$work/bin:$PATH sh -c "$command" 2>&1) |
      diff - <(tail -n +2 "$example") > "$work/diff"; then
    passed=$((passed + 1))
  else
    fail "the example is not what recipscan-lines prints (< printed, > README)"
    cat "$work/diff"
  fi
fi

# The POSIX recipes, by their place in the section.
recipes=(file folder pkcs12 nss search which)
blocks=()
for ((i = 1; i <= n; i++)); do
  [[ -f $work/README.$i.sh ]] && blocks+=("$work/README.$i.sh")
done
if [[ ${#blocks[@]} != "${#recipes[@]}" ]]; then
  echo "cert-recipes: the README has ${#blocks[@]} sh blocks, this test knows ${#recipes[@]}" \
    "(${recipes[*]}): update it with the README"
  exit 1
fi
declare -A recipe
for i in "${!recipes[@]}"; do recipe[${recipes[$i]}]=${blocks[$i]}; done
# An interactive zsh, as a macOS user pastes into, takes "#" for a command.
if grep -n '^ *#' "${blocks[@]}"; then
  fail "a comment line in the README's sh blocks breaks a paste into zsh"
fi

# Certificates made here: two with the same subject, which NSS lists under one
# nickname.
cat > "$work/twin.cnf" << 'CNF'
[req]
distinguished_name = dn
string_mask = default
prompt = no
[dn]
CN = Twin Fixture
CNF
for serial in 1 2; do
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout /dev/null -config "$work/twin.cnf" -set_serial "$serial" -days 2 \
    -out "$work/twin$serial.pem" 2> /dev/null || fail "making twin certificate $serial"
done

# reported CERT...: the lines recipscan reports for a message encrypted to the
# certificates (PEM files), sorted.
reported() {
  openssl cms -encrypt -binary -aes-256-cbc -outform DER -in "$work/content.txt" \
    -out "$work/oracle.p7m" "$@" || fail "encrypting to $*"
  "$tool" "$work/oracle.p7m" | grep -v '^$' | sort
}

# The fixture certificates, one to a file.
singles=(printable-ca utf8-ca bmp-ca alice bob carol dave erin frank grace heidi ivan)

# sandbox: a fresh directory to run recipes in, with cert.pem (every fixture
# certificate), certs/ (a folder of them, PEM and DER, and a file that is not
# one), mine.p12, and home/.thunderbird for a profile.
sandbox() {
  rm -rf "$work/box"
  mkdir -p "$work/box/certs" "$work/box/home/.thunderbird"
  for c in "${singles[@]}"; do cat "$certs/$c.pem"; done > "$work/box/cert.pem"
  for c in alice carol erin utf8-ca frank heidi; do cp "$certs/$c.pem" "$work/box/certs/"; done
  for c in bob dave printable-ca grace ivan bmp-ca; do cp "$certs/$c.der" "$work/box/certs/"; done
  echo "Certificates from the fixture CA." > "$work/box/certs/notes.txt"
  cp "$certs/certs.p12" "$work/box/mine.p12"
}
profile=home/.thunderbird/xxxxxxxx.default-release

# The shells that run the recipes.
shells=(sh bash)
if command -v zsh > /dev/null; then
  shells+=(zsh)
else
  echo "cert-recipes: zsh is not installed; the recipes run under sh and bash only"
fi

# run SHELL RECIPE [INPUT]: runs the recipe in the sandbox, with INPUT on standard input and no controlling terminal (so that openssl
# reads a password from standard input): standard output to $work/out,
# standard error to $work/err.
run() {
  local script
  script=$(< "$2")
  (cd "$work/box" && HOME=$work/box/home PATH=$work/bin:$PATH \
    setsid -w "$1" -c "$script" < "${3:-/dev/null}" > "$work/out" 2> "$work/err")
}

# check WHAT EXPECTED_FILE [SORT]: compares the last run's output with the
# expected lines, sorted first when SORT is "sorted".
check() {
  local got=$work/out
  if [[ ${3:-} == sorted ]]; then
    sort "$work/out" > "$work/out.sorted"
    got=$work/out.sorted
  fi
  if diff "$2" "$got" > "$work/diff"; then
    passed=$((passed + 1))
  else
    fail "$1 (< expected, > got)"
    cat "$work/diff" "$work/err"
  fi
}

# The lines each source must give, and the certificates that give none.
mkdir "$work/expect"
for c in "${singles[@]}"; do
  reported "$certs/$c.pem" > "$work/expect/$c"
done
single_files=()
for c in "${singles[@]}"; do single_files+=("$certs/$c.pem"); done
reported "${single_files[@]}" > "$work/expect/all"
reported "$certs/bob.pem" "$certs/dave.pem" "$certs/printable-ca.pem" > "$work/expect/p12"
reported "$certs"/{printable-ca,utf8-ca,alice,bob,carol,dave,erin}.pem \
  "$work"/twin*.pem > "$work/expect/nss"
grep -q '"Fixture Printable CA"   00 C8 $' "$work/expect/bob" ||
  fail "the report for bob lacks the serial's leading 00: is the fixture right?"
[[ ! -s $work/expect/dave ]] || fail "the report for dave has a line: is the fixture right?"
[[ ! -s $work/expect/grace ]] || fail "the report for grace has a line: is the fixture right?"

echo 'recipscan' > "$work/password"
if openssl pkcs12 -help 2>&1 | grep -q -- -legacy; then
  openssl pkcs12 -in "$certs/certs.p12" -nokeys -passin file:"$work/password" |
    openssl pkcs12 -export -legacy -nokeys -passout file:"$work/password" \
      -out "$work/legacy.p12" || fail "making a PKCS #12 file with legacy algorithms"
  sed 's/openssl pkcs12 /openssl pkcs12 -legacy /' "${recipe[pkcs12]}" > "$work/pkcs12-legacy.sh"
fi

# Every case runs under sh, the shell the recipes are written for; the other
# shells run each recipe once, on the input that exercises the most of it.
for shell in "${shells[@]}"; do
  sandbox

  # A certificate file: each fixture certificate in PEM and DER (the name does
  # not matter), then all of them in one PEM file with their text dumps and
  # CR LF line ends.
  if [[ $shell == sh ]]; then
    for c in "${singles[@]}"; do
      for form in pem der; do
        cp "$certs/$c.$form" "$work/box/cert.pem"
        run "$shell" "${recipe[file]}"
        check "$shell: $c in $form" "$work/expect/$c" sorted
      done
    done
  fi
  for c in "${singles[@]}"; do openssl x509 -in "$certs/$c.pem" -text; done |
    sed 's/$/\r/' > "$work/box/cert.pem"
  run "$shell" "${recipe[file]}"
  check "$shell: every certificate in one PEM file" "$work/expect/all" sorted
  if grep -q '^recipscan-lines: cert.pem: "dave" is in no report' "$work/err"; then
    passed=$((passed + 1))
  else
    fail "$shell: no note for dave, whose issuer name ends in a UTF8String"
  fi

  sandbox
  run "$shell" "${recipe[folder]}"
  check "$shell: a folder" "$work/expect/all" sorted

  run "$shell" "${recipe[pkcs12]}" "$work/password"
  check "$shell: a PKCS #12 file" "$work/expect/p12" sorted
  if [[ $shell == sh && -f $work/legacy.p12 ]]; then
    cp "$work/legacy.p12" "$work/box/mine.p12"
    run "$shell" "$work/pkcs12-legacy.sh" "$work/password"
    check "$shell: a PKCS #12 file with legacy algorithms, with -legacy" "$work/expect/p12" sorted
  fi

  # A throwaway NSS database, its nicknames with spaces, quotes, a comma, a
  # colon, one longer than its column, and one shared by two certificates.
  db=sql:$work/box/$profile
  mkdir -p "$work/box/$profile"
  certutil -N -d "$db" --empty-password
  while IFS='|' read -r nickname trust file; do
    certutil -A -d "$db" -n "$nickname" -t "$trust" -i "$file" < /dev/null 2> /dev/null ||
      fail "adding $file to the NSS database"
  done << EOF
Alice's certificate (fixture)|,,|$certs/alice.pem
bob, serial C8|u,u,u|$certs/bob.der
a nickname long enough to push the trust flags out of their column: carol|,,|$certs/carol.pem
dave|,,|$certs/dave.pem
erin|,,|$certs/erin.pem
Fixture Printable CA|CT,C,C|$certs/printable-ca.pem
Fixture UTF8 CA|CT,C,C|$certs/utf8-ca.pem
Twin Fixture|,,|$work/twin1.pem
Twin Fixture|,,|$work/twin2.pem
EOF
  run "$shell" "${recipe[nss]}"
  check "$shell: a Thunderbird profile" "$work/expect/nss" sorted

  # Finding the lines in a report, and the files, for each fixture message:
  # the lines must be the message's expected report, in its order.
  while read -r message files; do
    [[ $shell == sh || $message == several-recipients ]] || continue
    sandbox
    cp "$src/tests/data/$message.p7m" "$work/box/smime.p7m"
    run "$shell" "${recipe[search]}"
    grep -v '^$' "$src/tests/data/$message.expected" > "$work/expect/search"
    check "$shell: the lines of $message that are mine" "$work/expect/search"
    run "$shell" "${recipe[which]}"
    tr ' ' '\n' <<< "$files" | grep . > "$work/expect/which"
    check "$shell: the files $message was encrypted for" "$work/expect/which" sorted
  done << 'EOF'
several-recipients certs/alice.pem certs/bob.der certs/carol.pem
pkcs7-smime certs/erin.pem
key-identifier
EOF
done

echo "cert-recipes: ${shells[*]}: $passed passed, $failed failed"
[[ $failed == 0 ]]
