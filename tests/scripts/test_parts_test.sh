#!/usr/bin/env bash
# scripts/test-parts against wine's own failures, played by a stand-in for the program under test
# that prints wine's lines: a test cut off by wine's client runs again alone and passes; one that
# wine keeps cutting off fails after two more tries; a crash of the program itself is no hiccup
# and is not run again; a test program that wine cut off before it reported runs again whole; a
# program that ended with a failing status having printed nothing runs again; a part that waits
# for good is stopped at its time limit and fails.
# Usage: test_parts_test.sh SOURCE_DIR TEST_PROGRAM ZAFFREL
set -euo pipefail
source_dir=$1 tests=$2 zaffrel=$3
parts="$source_dir/scripts/test-parts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The program under test: the first $1 starts print $2 and end with status 1, the later ones run
# zaffrel.
stand_in() {
  cat >"$scratch/program" <<SH
#!/bin/sh
n=\$(cat "$scratch/count" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$scratch/count"
if [ "\$n" -lt $1 ]; then echo "$2" >&2; exit 1; fi
exec "$zaffrel" "\$@"
SH
  chmod +x "$scratch/program"
  rm -f "$scratch/count"
}
cases="--gtest_filter=ProgramRun.HelpAndVersionSucceed:ProgramRun.CommandLineErrorsEndWithStatusOne"
run() { ZAFFREL_PROGRAM="$scratch/program" "$parts" --label check --parts 1 -- "$@" >"$scratch/log" 2>&1; }
hiccup="wine client error:0: recvmsg: Connection reset by peer"

stand_in 1 "$hiccup"
if ! run "$tests" "$cases"; then fail "a test cut off once by wine failed the run"; cat "$scratch/log"; fi
grep -q "ProgramRun.HelpAndVersionSucceed failed on wine's own error ($hiccup); running it again alone (try 1 of at most 2)" "$scratch/log" ||
  fail "the run again is not said"
grep -q "ProgramRun.HelpAndVersionSucceed passed on its try 1" "$scratch/log" || fail "the passing try is not said"
if grep -q "CommandLineErrorsEndWithStatusOne failed" "$scratch/log"; then fail "a passing test was run again"; fi

stand_in 100 "$hiccup"
if run "$tests" "$cases"; then fail "a test that wine always cuts off passed"; fi
grep -q "try 2 of at most 2" "$scratch/log" || fail "the second try is not said"
if grep -q "try 3" "$scratch/log"; then fail "more than two tries"; fi

stand_in 1 "wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001234"
if run "$tests" "$cases"; then fail "a crash of the program passed"; fi
if grep -q "running it again" "$scratch/log"; then fail "a crash of the program was run again"; fi

# The test program itself cut off before its report, as zaffrel_tests.exe under wine.
stand_in 0 ""
cat >"$scratch/tests" <<SH
#!/bin/sh
if [ ! -f "$scratch/started" ]; then : >"$scratch/started"; echo "$hiccup"; exit 1; fi
exec "$tests" "\$@"
SH
chmod +x "$scratch/tests"
if ! run "$scratch/tests" "$cases"; then fail "a part cut off once by wine failed the run"; cat "$scratch/log"; fi
grep -q "stopped on wine's own error ($hiccup), status 1; running the part again (try 1 of at most 2)" "$scratch/log" ||
  fail "the part's run again is not said"
grep -q "PASSED  \] 2 tests" "$scratch/log" || fail "the part's second run did not report its tests"

# Wine now and then ends the program with a failing status before it printed a line.
stand_in 1 ""
if ! run "$tests" "$cases"; then fail "a start that printed nothing failed the run"; cat "$scratch/log"; fi
grep -q "failed on wine's own error (the program under test ended with status 1 and printed nothing)" "$scratch/log" ||
  fail "the silent end is not said"

# A test that waits for good is stopped with its part, which fails, naming it.
cat >"$scratch/tests" <<SH
#!/bin/sh
echo "[ RUN      ] Waits.ForGood"
exec sleep 600
SH
chmod +x "$scratch/tests"
started=$SECONDS
if ZAFFREL_PROGRAM="$scratch/program" "$parts" --label check --parts 1 --timeout 3 -- "$scratch/tests" >"$scratch/log" 2>&1; then
  fail "a part that ran out of time passed"
fi
grep -q "a start ran past 3 s and was stopped, in Waits.ForGood" "$scratch/log" || { fail "the stop is not said"; cat "$scratch/log"; }
if [ $((SECONDS - started)) -gt 60 ]; then fail "the stopped part held the run $((SECONDS - started)) s"; fi

if [ $failures != 0 ]; then exit 1; fi
echo "test-parts: wine's own failures run again, ours do not"
