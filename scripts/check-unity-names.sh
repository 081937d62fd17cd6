#!/usr/bin/env bash
# The test binaries are compiled in unity batches in one tree only, so a test file that uses a file-local
# constant another test file of its binary declares compiles there (when that file comes first in the batch)
# and fails in a plain build. Checks every test file: each kName constant it uses must be declared in the file
# itself or appear in a project header it includes (directly or through other headers). Prints each other use
# of a constant that another test file of the same binary declares as "file:line: ..." and fails when there
# is one. (The libraries are batched in opposite orders by the two trees, which catches the same there.)
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t headers < <(find core app testing -type f -name '*.h' | LC_ALL=C sort)
mapfile -t tests < <(find core app testing -type f -name '*_test.cc' | LC_ALL=C sort)

awk '
# The binary a test file is linked into: its files share unity batches.
function binary(path) { return path ~ /^core\// ? "core_tests" : "app_tests" }
# The kName words of the line, into words[]; returns their count.
function split_words(line,    n, rest, pre, w) {
  n = 0
  rest = line
  while (match(rest, /k[A-Z][A-Za-z0-9_]*/)) {
    pre = RSTART > 1 ? substr(rest, RSTART - 1, 1) : ""
    w = substr(rest, RSTART, RLENGTH)
    rest = substr(rest, RSTART + RLENGTH)
    if (pre ~ /[A-Za-z0-9_]/) continue
    words[++n] = w
  }
  return n
}
# The constant a line declares ("constexpr ... kName =", "const ... kName[", ...), or "".
function declared(line,    m) {
  if (line !~ /^[ \t]*((static|inline|extern)[ \t]+)*(constexpr|const)[ \t]/) return ""
  if (!match(line, /[ \t*&]k[A-Z][A-Za-z0-9_]*[ \t]*(=|\{|\[|\(|;)/)) return ""
  m = substr(line, RSTART + 1, RLENGTH - 1)
  sub(/[ \t]*(=|\{|\[|\(|;)$/, "", m)
  return m
}
FNR == 1 {
  file = FILENAME
  is_header = file ~ /\.h$/
  if (!is_header) { test_files[++ntests] = file }
}
{
  line = $0
  # Drop line comments and, roughly, string literals; block comments are rare in this tree.
  sub(/\/\/.*$/, "", line)
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  inc = $0
  sub(/^[^"]*"/, "", inc)
  sub(/".*$/, "", inc)
  includes[file] = includes[file] " " inc
  next
}
{
  n = split_words(line)
  for (i = 1; i <= n; i++) {
    if (is_header) { mentions[file, words[i]] = 1; continue }
    if (!((file, words[i]) in used_at)) { used_at[file, words[i]] = FNR; used_list[file] = used_list[file] " " words[i] }
  }
  if (!is_header) {
    d = declared(line)
    if (d != "") {
      own[file, d] = 1
      if (!((binary(file), d) in declarer)) declarer[binary(file), d] = file
    }
  }
}
# Whether the name appears in a header that file includes, through any chain of project headers.
function in_headers(file, name,    queue, seen, head, tail, h, parts, np, j) {
  head = 1; tail = 0
  np = split(includes[file], parts, " ")
  for (j = 1; j <= np; j++) if (!(parts[j] in seen)) { seen[parts[j]] = 1; queue[++tail] = parts[j] }
  while (head <= tail) {
    h = queue[head++]
    if ((h, name) in mentions) return 1
    np = split(includes[h], parts, " ")
    for (j = 1; j <= np; j++) if (!(parts[j] in seen)) { seen[parts[j]] = 1; queue[++tail] = parts[j] }
  }
  return 0
}
END {
  bad = 0
  for (t = 1; t <= ntests; t++) {
    f = test_files[t]
    nu = split(used_list[f], names, " ")
    for (u = 1; u <= nu; u++) {
      w = names[u]
      if ((f, w) in own) continue
      if (!((binary(f), w) in declarer)) continue
      if (in_headers(f, w)) continue
      print f ":" used_at[f, w] ": uses " w ", which neither it nor a header it includes declares (" \
            declarer[binary(f), w] " does): it compiles only in a unity batch after such a file"
      bad++
    }
  }
  exit bad > 0 ? 1 : 0
}
' "${headers[@]}" "${tests[@]}"
