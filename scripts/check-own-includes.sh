#!/usr/bin/env bash
# Checks that every source file of the libraries and the node compiles on its own includes. The trees build
# in unity batches, where a file also sees what the files before it in its batch include, so a missing
# include shows only in a build file by file (the default configuration's, a packager's). Each file is
# checked alone (clang++ -fsyntax-only: no code generated), with a precompiled header of the heavy third-party
# headers only, so that the project's own headers are read as the file names them.
# Usage: scripts/check-own-includes.sh [jobs [file...]]: jobs defaults to the number of cores, the files to
# every .cc of core/ and app/ but the tests. CXX chooses the compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
shift || true
cxx=${CXX:-clang++-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The flags a library file is built with (cmake/KorvaTargets.cmake, cmake/Dependencies.cmake); the files
# given build-time texts by CMake fall back on their own defaults.
flags=(-std=c++20 -I. -DFMT_SHARED -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB -DNDEBUG
       -Wall -Wextra -Werror -Wno-missing-field-initializers)

printf '#include <fmt/format.h>\n#include <nlohmann/json.hpp>\n#include <tl/expected.hpp>\n' >"$work/third_party.h"
"$cxx" "${flags[@]}" -x c++-header "$work/third_party.h" -o "$work/third_party.h.pch"

if [ $# -gt 0 ]; then
  printf '%s\n' "$@" >"$work/files"
else
  find core app -name '*.cc' ! -name '*_test.cc' | LC_ALL=C sort >"$work/files"
fi
mkdir "$work/failed"
export cxx work
# shellcheck disable=SC2016 # expanded by the inner shell
xargs -P "$jobs" -n 1 -a "$work/files" bash -c '
  f=${!#}  # xargs puts the file after the flags
  set -- "${@:1:$#-1}"
  if ! "$cxx" "$@" -include-pch "$work/third_party.h.pch" -fsyntax-only "$f" >"$work/out.$$" 2>&1; then
    { echo "== $f"; cat "$work/out.$$"; } >"$work/failed/${f//\//_}"
  fi
  rm -f "$work/out.$$"' _ "${flags[@]}" || true

count=$(wc -l <"$work/files")
failed=$(find "$work/failed" -type f | LC_ALL=C sort)
if [ -n "$failed" ]; then
  # shellcheck disable=SC2086 # one name a line, none with spaces
  cat $failed
  echo "$(echo "$failed" | wc -l) of $count source files do not compile on their own includes" >&2
  exit 1
fi
echo "$count source files compile on their own includes"
