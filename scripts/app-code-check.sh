# Sourced by the checks that hold app/'s own code to a rule. Gives `app_code`: every source file of app/
# but the tests and their helpers (*_test.cc, *_fixture.h, test_*.h, *_test_util.h, *_testing.h), which
# may do as they like, in a fixed order. And `check_app_code WHAT RULES`: runs the awk RULES over those
# files, each line at hand in `line` without its // comment; a rule prints "file:line: ..." for what breaks
# it and counts it in `bad`. Fails, telling how many WHAT there were, when there is one.
mapfile -t app_code < <(find app -type f \( -name '*.h' -o -name '*.cc' \) \
  ! -name '*_test.cc' ! -name '*_fixture.h' ! -name 'test_*.h' ! -name '*_test_util.h' ! -name '*_testing.h' |
  LC_ALL=C sort)

check_app_code() {
  local what=$1 rules=$2
  awk -v what="$what" '
{
  line = $0
  sub(/\/\/.*$/, "", line)
}
'"$rules"'
END {
  if (bad > 0) {
    fflush()
    print bad " " what > "/dev/stderr"
    exit 1
  }
}
' "${app_code[@]}"
}
