#!/usr/bin/env bash
# Checks that the node's files are opened only where their life is owned: in app/, a file is opened (open,
# openat, fopen, fdopen, a file stream) only in app/records/ and app/platform/, and its content is read
# (store::read_file) only by the store file type in app/records/store_file.cc. Besides those: standard input
# (app/node/events.cc) and the update, which reads back and writes the node's own binary
# (app/node/cli_update.cc). Tests and their helpers may open what they like. Prints each open that breaks
# the rule as "file:line: ..." and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/app-code-check.sh

check_app_code "file open(s) outside the stores" '
function owner(path) {
  return path ~ /^app\/(records|platform)\// || path == "app/node/events.cc" || path == "app/node/cli_update.cc"
}
function reader(path) {
  return path ~ /^app\/records\/store(_file)?\.(cc|h)$/ || path == "app/node/cli_update.cc"
}
!owner(FILENAME) && line ~ /(::open|[^_a-z]openat|[^_a-z]fopen|[^_a-z]fdopen)[ \t]*\(|std::(i|o)?fstream/ {
  print FILENAME ":" FNR ": opens a file outside app/records/ and app/platform/: go through a store (app/records/store_file.h)"
  bad++
}
!reader(FILENAME) && line ~ /read_file[ \t]*\(/ {
  print FILENAME ":" FNR ": reads a file by hand: a store reads through its store file (app/records/store_file.h), which decides what a file that cannot be read now means"
  bad++
}
'
