#!/bin/sh
# The one-process runner (tests/one_process.sh and the reader compiled into
# every test program) charges each outcome to the test that made it. A
# table of runs of a small fixture program (one_process_fixture.cpp), each
# through both halves as CTest drives them: the program's run, then the
# entry of each test in it.
#
#   one_process_check.sh RUNNER FIXTURE WORK LEAKS
#
# WORK is a scratch folder (emptied first); LEAKS is "leaks" when the
# fixture is built with the leak checker, which the leak rows need.
set -u
runner=$1
fixture=$2
work=$3
leaks=$4
rm -rf "$work"
mkdir -p "$work"
failures=0

# check WHAT VERDICT TEXT COMMAND...: the command passes or fails as the
# verdict says and its output holds TEXT (when not empty). Both halves of
# the runner find their run's folder through their parent process, so
# every command runs as a child of this shell.
check() {
  what=$1
  want=$2
  text=$3
  shift 3
  "$@" >"$work/output" 2>&1
  status=$?
  got=passed
  [ $status -ne 0 ] && got=failed
  if [ "$got" != "$want" ]; then
    echo "FAILED: $what: should have $want, $got with status $status. Its output:"
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$work/output"; then
    echo "FAILED: $what: its output lacks \"$text\". Its output:"
  else
    echo "ok: $what ($got)"
    return
  fi
  sed 's/^/    /' "$work/output"
  failures=$((failures + 1))
}

# run NAME TESTS VERDICT TEXT: the program's run of the fixture's TESTS
# (a gtest filter), results in $work/NAME.
run() {
  results=$work/$1
  check "$1: the program's run" "$3" "$4" sh "$runner" run "$results" -- "$fixture" "--gtest_filter=$2"
}
# entry TEST VERDICT TEXT: that test's entry after the last run.
entry() {
  check "  $1's entry" "$2" "$3" sh "$runner" show "$results" -- "$fixture" "--gtest_filter=Fixture.$1"
}

run passing 'Fixture.Passes:Fixture.PassesLast' passed ''
entry Passes passed ''
entry PassesLast passed ''

run assertion 'Fixture.Passes:Fixture.FailsAnAssertion:Fixture.PassesLast' failed ''
entry Passes passed ''
entry FailsAnAssertion failed 'planted'
entry PassesLast passed ''

# A test that calls exit(0) never finished: its entry fails, and so does
# the run, which never got to the tests after it (their entries run them
# alone).
run exit 'Fixture.Passes:Fixture.CallsExitZero:Fixture.PassesLast' failed \
  'Fixture.CallsExitZero ended the process (it called exit) before it finished'
entry Passes passed ''
entry CallsExitZero failed 'ended the process (it called exit) before it finished'
entry PassesLast passed ''
results=$work/never-run
entry CallsExitZero failed 'ended the process (it called exit) before it finished'

# _exit(0) passes no exit handler: the run's status is 0, and the runner
# fails the test it left unfinished.
run underscore-exit 'Fixture.Passes:Fixture.EndsWithStatusZeroWithoutExitHandlers:Fixture.PassesLast' failed \
  'The process ended with status 0 during this test, before it finished.'
entry Passes passed ''
entry EndsWithStatusZeroWithoutExitHandlers failed 'The process ended with status 0 during this test'
entry PassesLast passed ''
# Alone it is failed too: it leaves GoogleTest's premature-exit file.
results=$work/never-run
entry EndsWithStatusZeroWithoutExitHandlers failed 'The process ended with status 0 before'

run crash 'Fixture.Passes:Fixture.Crashes:Fixture.PassesLast' failed \
  'The process ended during this test (Fixture.Crashes.log)'
entry Passes passed ''
entry Crashes failed 'Running it again alone'
entry PassesLast passed ''

if [ "$leaks" = leaks ]; then
  # The scan after the last test finds the leak; each test then runs
  # alone, so the leak is charged to the test that made it.
  run leak 'Fixture.Passes:Fixture.Leaks:Fixture.PassesLast' failed 'The tests left the leaks above'
  entry Passes passed ''
  entry Leaks failed 'LeakSanitizer'
  entry PassesLast passed ''

  # A leak made by a static destructor shows only in the scan at exit: the
  # program's entry fails, every test's entry passes.
  run leak-at-exit 'Fixture.Passes:Fixture.LeaksAtExit' failed 'Every test passed, but the process ended'
  entry Passes passed ''
  entry LeaksAtExit passed ''
fi

rm -rf "$work"
if [ $failures -ne 0 ]; then
  echo "$failures of the runner's verdicts were wrong."
  exit 1
fi
