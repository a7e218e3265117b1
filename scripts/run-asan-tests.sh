#!/usr/bin/env bash
# Runs the C++ unit tests and then the end-to-end tests of a sanitizer build
# (make test-asan; the end-to-end tests drive that build's program) under a
# D-Bus session bus of their own, like scripts/run-tests.sh. Every sanitizer
# report, also one from a child process whose exit a test does not look at,
# is written to a file in <build>/asan-reports/; the run fails when a test
# fails or any report was written, and prints the reports.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}

if [ -z "${DOSKEL_TEST_BUS:-}" ]; then
  export DOSKEL_TEST_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi

reports="$PWD/$build/asan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"

status=0
nice -n 15 ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 -E '^e2e_' || status=1
# Each end-to-end test starts the program with a virtual display of its own.
# The sanitized program is several times slower, so half as many run at once
# as in make test, to keep within the tests' waits.
e2e_jobs=$(($(nproc) / 2))
nice -n 15 ctest --test-dir "$build" --output-on-failure -j "$((e2e_jobs > 0 ? e2e_jobs : 1))" -R '^e2e_' || status=1

if compgen -G "$reports/*" >/dev/null; then
  status=1
  echo "sanitizer reports:"
  for report in "$reports"/*; do
    echo "== $report"
    head -60 "$report"
  done
fi
exit $status
