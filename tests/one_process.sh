#!/bin/sh
# CTest runs each test program once, all its tests in one process, and
# shows each test as an entry of its own with that test's output and
# outcome (cmake/HalvrenTargets.cmake, halvren_test_dir). This script is
# both halves:
#
#   one_process.sh run RESULTS [LAUNCHER...] -- PROGRAM [ARGS...]
#     runs the program's tests; each test's output and outcome go to a
#     file of its own below RESULTS (tests/one_process_results.cpp). A
#     test that ends the process before it finishes fails, whatever the
#     process's status, and so does the run.
#   one_process.sh show RESULTS [LAUNCHER...] -- PROGRAM --gtest_filter=TEST [ARGS...]
#     prints TEST's output from that run and passes, fails or is skipped as
#     it was. When the run did not get to TEST (CTest was asked for this
#     test alone, the process ended early, or the test needs a process of
#     its own), or the run ended with leaks, it runs TEST alone instead:
#     LAUNCHER PROGRAM --gtest_filter=TEST.
#
# Either way the program gets GoogleTest's premature-exit file
# (TEST_PREMATURE_EXIT_FILE): GoogleTest makes it before the first test and
# removes it after the last, so a file still there after a status of 0
# means the process ended itself before its tests finished (_exit(0),
# which passes no exit handler) and the run fails.
#
# The results of one CTest run are kept apart from another's (the folder
# is named after the CTest process, its id and start time), so a test is
# never shown from an earlier run. Only shell builtins and cat (and rm for
# a process that ended early): CTest starts this once for every test.
set -u
mode=$1
results=$2
shift 2

# This CTest run's own folder: ctest is the parent of both halves.
run_folder() {
  run="$results/$PPID"
  if read -r stat </proc/$PPID/stat 2>/dev/null; then
    set -- ${stat##*) }
    shift 19
    run="$run-$1"
  fi
}
run_folder

if [ "$mode" = run ]; then
  rm -rf "$results"
  mkdir -p "$run"
  launcher=
  while [ $# -gt 0 ] && [ "$1" != -- ]; do launcher="$launcher $1"; shift; done
  shift
  # The launcher is xvfb-run or nothing: words without spaces.
  premature=$run/premature-exit
  HALVREN_TEST_RESULTS=$run TEST_PREMATURE_EXIT_FILE=$premature $launcher "$@"
  status=$?
  # A test left at ".log" never finished. The program's exit handler fails
  # a test that calls exit; one that ends the process by other means with
  # status 0 (_exit) is failed here, so neither the program's entry nor
  # the test's own passes.
  unfinished=$(find "$run" -name '*.log' 2>/dev/null)
  if [ $status -eq 0 ] && [ -n "$unfinished" ]; then
    for log in $unfinished; do
      message="The process ended with status 0 during this test, before it finished."
      { cat "$log"; echo "$message"; } >"${log%.log}.failed" && rm -f "$log"
      echo "${log#"$run"/}: $message"
    done
    exit 1
  fi
  # Ended with status 0 outside any test (a global set-up, between tests).
  if [ $status -eq 0 ] && [ -e "$premature" ]; then
    echo "The process ended with status 0 before its tests finished."
    exit 1
  fi
  if [ $status -ne 0 ]; then
    # A test that never finished wrote its output (a sanitizer's report, a
    # crash) to its own file: show it here too.
    for log in $unfinished; do
      echo "The process ended during this test (${log#"$run"/}):"
      cat "$log"
    done
    # Every test finished and passed, yet the process failed after them:
    # at exit, in a static destructor or in LeakSanitizer's scan at exit,
    # which finds the leaks the static destructors make. (When the scan
    # after the last test finds leaks, the files of the tests that passed
    # are gone and each test's entry runs it alone.)
    if [ -z "$unfinished" ] && [ -z "$(find "$run" -name '*.failed')" ] &&
      [ -n "$(find "$run" -name '*.passed' -o -name '*.skipped')" ]; then
      echo "Every test passed, but the process ended with status $status after them, at exit (see above:"
      echo "a static destructor, or leaks LeakSanitizer found at exit); no test's entry is charged with it."
    fi
  fi
  exit $status
fi

# show: the command that runs the test alone is every argument but "--".
test=
i=0
for arg; do
  i=$((i + 1))
  shift
  case $arg in
    --) continue ;;
    --gtest_filter=*) test=${arg#--gtest_filter=} ;;
    # Listing the tests (CMake does, to make their entries) frees nothing
    # worth a leak check.
    --gtest_list_tests) export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ;;
  esac
  set -- "$@" "$arg"
done
base="$run/$test"
if [ -n "$test" ] && [ -d "$run" ]; then
  if [ -f "$base.passed" ]; then cat "$base.passed"; exit 0; fi
  if [ -f "$base.skipped" ]; then cat "$base.skipped"; exit 0; fi
  if [ -f "$base.failed" ]; then
    cat "$base.failed"
    echo "(It ran with the other tests of its program in one process. Alone: $*)"
    exit 1
  fi
  if [ -f "$base.log" ]; then
    echo "The program's process ended during this test; its output there:"
    cat "$base.log"
    echo "Running it again alone:"
  fi
fi
# Alone: a premature-exit file of this shell's own (named by its process
# id), whatever folder the results have.
premature=${TMPDIR:-/tmp}/halvren-premature-exit-$$
if [ -e "$premature" ]; then rm -f "$premature"; fi
TEST_PREMATURE_EXIT_FILE=$premature "$@"
status=$?
if [ -e "$premature" ]; then
  rm -f "$premature"
  if [ $status -eq 0 ]; then
    echo "The process ended with status 0 before $test finished, so it did not pass."
    exit 1
  fi
fi
exit $status
