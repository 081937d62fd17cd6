#!/usr/bin/env bash
# Checks that no lock is held across a file write, an fsync or a request: in app/ and core/ (tests and their
# helpers aside), no store write, removal, append, fold or replace, fsync or game request is made inside the
# scope of a lock (std::lock_guard, std::unique_lock, std::scoped_lock, MarkedMutex::Guard, a KeyedMutex's
# lock) that is not let go before it. Allowed:
# - a file's writers' turn (a lock whose mutex is named for a turn, `store::WriteTurns`): only the writers
#   of that one file wait on it, never a reader or a change of the store's table;
# - a character's session lock across its game request: the request is the session's;
# - the writers' turns below, each of one log or small file, named here with the file that holds them.
# Prints each site as "file:line: ..." and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# "<file>:<mutex>": a writers' turn of one file under another name.
allowed='
app/bot/dungeons/world_boss/world_boss_latch.cc:l.file_mu
app/bot/services/event_log.cc:l.file_mu
app/bot/arena/scrapbook/progress.cc:g_list_files_mu
app/platform/notifications.cc:g_file_mu
core/protocol/legacy_save.cc:map_log_mu
'

mapfile -t files < <(find app core -type f \( -name '*.h' -o -name '*.cc' \) \
  ! -name '*_test.cc' ! -name '*_fixture.h' ! -name 'test_*.h' ! -name '*_test_util.h' ! -name '*_testing.h' |
  LC_ALL=C sort)

awk -v allowed="$allowed" '
BEGIN {
  n = split(allowed, rows, "\n")
  for (i = 1; i <= n; i++) if (rows[i] != "") ok[rows[i]] = 1
}
FNR == 1 { depth = 0; locks = 0 }
{
  line = $0
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
  sub(/\/\/.*$/, "", line)
  start = depth
  # A lock taken on this line: its variable, its mutex, the depth its scope ends below.
  if (match(line, /(std::lock_guard|std::unique_lock|std::scoped_lock|MarkedMutex::Guard)(<[^>]*>)?[ \t]+[A-Za-z_][A-Za-z_0-9]*[({][^)};]*/)) {
    decl = substr(line, RSTART, RLENGTH)
    sub(/^[^ \t]*[ \t]+/, "", decl)
    var = decl; sub(/[({].*$/, "", var)
    # The mutex: what the declaration names before its first comma or its end.
    mtx = substr(line, RSTART); sub(/^[^({]*[({]/, "", mtx); sub(/[,;].*$/, "", mtx)
    sub(/[)}][ \t]*$/, "", mtx); gsub(/[ \t*&]/, "", mtx)
    locks++; lvar[locks] = var; lmtx[locks] = mtx; ldepth[locks] = start; lon[locks] = 1; lline[locks] = FNR
  } else if (match(line, /auto[ \t]+[A-Za-z_][A-Za-z_0-9]*[ \t]*=[ \t]*[A-Za-z_][A-Za-z_0-9.>-]*\.lock\(/)) {
    decl = substr(line, RSTART, RLENGTH)
    var = decl; sub(/^auto[ \t]+/, "", var); sub(/[ \t]*=.*$/, "", var)
    mtx = decl; sub(/^[^=]*=[ \t]*/, "", mtx); sub(/\.lock\($/, "", mtx)
    locks++; lvar[locks] = var; lmtx[locks] = mtx; ldepth[locks] = start; lon[locks] = 1; lline[locks] = FNR
  }
  for (i = 1; i <= locks; i++) {
    if (index(line, lvar[i] ".unlock()")) lon[i] = 0
    else if (index(line, lvar[i] ".lock()")) lon[i] = 1
  }
  request = line ~ /send_command\(/
  write = line ~ /(write_atomic|remove_file|store::append|append_held|append_to|f(data)?sync)[ \t]*\(/ ||
          line ~ /(\.|->)fold[ \t]*\(/ ||
          line ~ /journal[A-Za-z_0-9]*(\.|->)(append|replace|remove|write)[ \t]*\(/ ||
          line ~ /file[A-Za-z_0-9]*(\.|->)(write|remove|append)[ \t]*\(/
  if (request || write) {
    for (i = 1; i <= locks; i++) {
      if (!lon[i]) continue
      if (lmtx[i] ~ /turn/) continue
      if (request && !write && lmtx[i] ~ /lock$/) continue
      if ((FILENAME ":" lmtx[i]) in ok) continue
      print FILENAME ":" FNR ": a write or request under the lock of " lmtx[i] " (line " lline[i] "): let it go first, or make the write in the file'"'"'s write turn (store::WriteTurns)"
      bad++
    }
  }
  for (c = 1; c <= length(line); c++) {
    ch = substr(line, c, 1)
    if (ch == "{") depth++
    else if (ch == "}") {
      depth--
      while (locks > 0 && ldepth[locks] > depth) locks--
    }
  }
}
END {
  if (bad > 0) {
    fflush()
    print bad " write(s) or request(s) under a lock" > "/dev/stderr"
    exit 1
  }
}
' "${files[@]}"
