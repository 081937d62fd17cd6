#!/usr/bin/env bash
# Checks that no store drops the outcome of a write: in app/, no `(void)` before a store's write, removal or
# append (a store file's `write`, `remove`, `append`, or `store::write_atomic`, `store::remove_file`,
# `store::append`). A store file hears each outcome itself (a guard refuses and writes again, a record
# writes again at its next save); a cast that throws the value away says the store does not care, which
# none may. Tests and their helpers may do as they like. Prints each cast that breaks the rule as
# "file:line: ..." and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/app-code-check.sh

check_app_code "dropped store outcome(s)" '
line ~ /\(void\)[ \t]*!?[^;]*((\.|->)[ \t]*(write|remove|append)|(store::)?(write_atomic|remove_file)|store::append)[ \t]*\(/ {
  print FILENAME ":" FNR ": drops the outcome of a store write: let the store file hear it (app/records/store_file.h)"
  bad++
}
'
