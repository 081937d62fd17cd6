#!/usr/bin/env bash
# Checks that no store drops the outcome of a write: in app/, no `(void)` before a store's write, removal or
# append (a store file's `write`, `remove`, `append`, or `store::write_atomic`, `store::remove_file`,
# `store::append`). A store file hears each outcome itself (a guard refuses and writes again, a record
# writes again at its next save); a cast that throws the value away says the store does not care, which
# none may. Tests and their helpers may do as they like. Prints each cast that breaks the rule as
# "file:line: ..." and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(find app -type f \( -name '*.h' -o -name '*.cc' \) \
  ! -name '*_test.cc' ! -name '*_fixture.h' ! -name 'test_*.h' ! -name '*_test_util.h' ! -name '*_testing.h' |
  LC_ALL=C sort)

awk '
{
  line = $0
  sub(/\/\/.*$/, "", line)
}
line ~ /\(void\)[ \t]*!?[^;]*((\.|->)[ \t]*(write|remove|append)|(store::)?(write_atomic|remove_file)|store::append)[ \t]*\(/ {
  print FILENAME ":" FNR ": drops the outcome of a store write: let the store file hear it (app/records/store_file.h)"
  bad++
}
END {
  if (bad > 0) {
    fflush()
    print bad " dropped store outcome(s)" > "/dev/stderr"
    exit 1
  }
}
' "${files[@]}"
