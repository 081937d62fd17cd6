#!/usr/bin/env bash
# Checks that every include of core/ and app/ points down the layers, lowest first:
#   core      core/                                      the game library
#   records   app/config/, app/records/, app/platform/   settings, local records, platform services
#   bot       app/bot/                                   the bot engine, its services and the activities
#   views     app/views/                                 the controller's query pages
#   node      app/node/, app/bin/                        the node host
# Inside core, sub-layers, lowest first (folders named on one row are side by side: neither includes the other):
#   base             core/base/                            errors, clocks, logging, text, the answer reader, the journal
#   json, protocol   core/json/, core/protocol/            JSON values and forms; the request protocols and URLs
#   gamestate        core/gamestate/                       the game state and the records commands carry
#   command          core/command/                         the game commands
#   session          core/session/                         HTTP, login, the command round trip
#   gamestate_json,  core/gamestate_json/, core/simulate/  the state's JSON views; the fight simulator
#   simulate
# Inside bot, sub-layers, lowest first:
#   module contract  app/bot/module/                       what a module is given and returns
#   services         app/bot/services/                     rules two families share
#   models           app/bot/models/                       the decision models
#   families         app/bot/arena/, app/bot/dungeons/,    the activities (families may include each other)
#                    app/bot/guild/, app/bot/upkeep/
#   engine           app/bot/engine/                       the registry, the loop and the engine
# A file may include its own layer and the ones below, and inside core and bot its own sub-layer and the ones below.
# What a module remembers is its own: a memory file under app/bot/ (memory.h or *_memory.h) in folder D
# is included only by the files of D and below it, by the engine (app/bot/engine/) and by the views
# (app/views/); the services' memory (app/bot/services/memory.h) and the record it lives in
# (app/bot/module/memory.h) by every file the layers let include them. Tests and their helpers
# (*_test.cc, *_fixture.h, test_*.h, *_test_util.h, *_testing.h) and testing/, bench/, fuzz/ may include
# anything, and nothing else may include them. Every include names its file from the top of the tree. Prints each include
# that breaks a rule as "file:line: ..." and fails when there is one.
# Crossings inside bot that are known and still to be removed, one "file include" pair a line.
exceptions='
'
set -euo pipefail
cd "$(dirname "$0")/.."

# Beside the layers: the files of app/ are opened only by their stores.
opens=0
bash scripts/check-file-opens.sh || opens=1

mapfile -t files < <(find core app -type f \( -name '*.h' -o -name '*.cc' -o -name '*.def' \) | LC_ALL=C sort)

awk -v exceptions="$exceptions" '
function layer(path) {
  if (path ~ /^core\//) return 0
  if (path ~ /^app\/(config|records|platform)\//) return 1
  if (path ~ /^app\/bot\//) return 2
  if (path ~ /^app\/views\//) return 3
  if (path ~ /^app\/(node|bin)\//) return 4
  if (path ~ /^(testing|bench|fuzz)\//) return 5
  return -1
}
function coresub(path) {
  if (path ~ /^core\/base\//) return 0
  if (path ~ /^core\/(json|protocol)\//) return 1
  if (path ~ /^core\/gamestate\//) return 2
  if (path ~ /^core\/command\//) return 3
  if (path ~ /^core\/session\//) return 4
  if (path ~ /^core\/(gamestate_json|simulate)\//) return 5
  return -1
}
function sublayer(path) {
  if (path ~ /^app\/bot\/module\//) return 0
  if (path ~ /^app\/bot\/services\//) return 1
  if (path ~ /^app\/bot\/models\//) return 2
  if (path ~ /^app\/bot\/(arena|dungeons|guild|upkeep)\//) return 3
  if (path ~ /^app\/bot\/engine\//) return 4
  return -1
}
function is_memory(path) {
  return path ~ /^app\/bot\// && path ~ /(^|\/)([^\/]*_)?memory\.h$/
}
function core_folder(path) {
  split(path, part, "/")
  return part[1] "/" part[2]
}
function folder(path) {
  sub(/\/[^\/]*$/, "", path)
  return path
}
function memory_allowed(path, inc) {
  if (inc == "app/bot/services/memory.h" || inc == "app/bot/module/memory.h") return 1
  if (path ~ /^app\/bot\/engine\// || path ~ /^app\/views\//) return 1
  return index(path, folder(inc) "/") == 1
}
function is_test(path) {
  return path ~ /(_test\.cc|_fixture\.h|_test_util\.h|_testing\.h)$/ || path ~ /(^|\/)test_[^\/]*\.h$/
}
BEGIN {
  name[0] = "core (core/)"
  name[1] = "records (app/config/, app/records/, app/platform/)"
  name[2] = "bot (app/bot/)"
  name[3] = "views (app/views/)"
  name[4] = "node (app/node/, app/bin/)"
  name[5] = "tests (testing/, bench/, fuzz/)"
  corename[0] = "base (core/base/)"
  corename[1] = "json, protocol (core/json/, core/protocol/)"
  corename[2] = "gamestate (core/gamestate/)"
  corename[3] = "command (core/command/)"
  corename[4] = "session (core/session/)"
  corename[5] = "gamestate_json, simulate (core/gamestate_json/, core/simulate/)"
  subname[0] = "module contract (app/bot/module/)"
  subname[1] = "services (app/bot/services/)"
  subname[2] = "models (app/bot/models/)"
  subname[3] = "families (app/bot/arena/, app/bot/dungeons/, app/bot/guild/, app/bot/upkeep/)"
  subname[4] = "engine (app/bot/engine/)"
  bad = 0
  n = split(exceptions, pairs, "\n")
  for (i = 1; i <= n; i++)
    if (pairs[i] != "") allowed[pairs[i]] = 1
}
FNR == 1 {
  from = layer(FILENAME)
  subfrom = sublayer(FILENAME)
  corefrom = coresub(FILENAME)
  skip = is_test(FILENAME)
  if (!skip && from < 0) {
    print FILENAME ": lies in no layer"
    bad++
    skip = 1
  } else if (!skip && from == 0 && corefrom < 0) {
    print FILENAME ": lies in no sub-layer of core"
    bad++
    skip = 1
  } else if (!skip && from == 2 && subfrom < 0) {
    print FILENAME ": lies in no sub-layer of bot"
    bad++
    skip = 1
  }
}
!skip && /^[ \t]*#[ \t]*include[ \t]*("|<(core|app|testing|bench|fuzz)\/)/ {
  inc = $0
  sub(/^[^"<]*["<]/, "", inc)
  sub(/[">].*$/, "", inc)
  to = layer(inc)
  if (to < 0) {
    print FILENAME ":" FNR ": #include \"" inc "\" names no file from the top of the tree"
    bad++
  } else if (is_test(inc)) {
    print FILENAME ":" FNR ": #include \"" inc "\" is a test helper, which only tests may include"
    bad++
  } else if (to > from) {
    print FILENAME ":" FNR ": #include \"" inc "\" points up: " name[from] " may not include " name[to]
    bad++
  } else if (from == 0 && to == 0 && coresub(inc) > corefrom) {
    print FILENAME ":" FNR ": #include \"" inc "\" points up: " corename[corefrom] " may not include " corename[coresub(inc)]
    bad++
  } else if (from == 0 && to == 0 && coresub(inc) == corefrom && core_folder(inc) != core_folder(FILENAME)) {
    print FILENAME ":" FNR ": #include \"" inc "\" points sideways: " core_folder(FILENAME) "/ and " core_folder(inc) "/ lie side by side in " corename[corefrom] " and neither includes the other"
    bad++
  } else if (from == 2 && to == 2 && sublayer(inc) > subfrom && !((FILENAME " " inc) in allowed)) {
    print FILENAME ":" FNR ": #include \"" inc "\" points up: " subname[subfrom] " may not include " subname[sublayer(inc)]
    bad++
  } else if (is_memory(inc) && !memory_allowed(FILENAME, inc) && !((FILENAME " " inc) in allowed)) {
    print FILENAME ":" FNR ": #include \"" inc "\" is another folder\x27s memory: a memory file is included only by its own folder (" folder(inc) "/) and below, the engine (app/bot/engine/) and the views (app/views/); call a function of that folder instead"
    bad++
  }
}
END {
  if (bad > 0) {
    fflush()
    print bad " include(s) break the layers; see ARCHITECTURE.md, \"Layers\"" > "/dev/stderr"
    exit 1
  }
}
' "${files[@]}"
exit "$opens"
