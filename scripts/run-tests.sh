#!/usr/bin/env bash
# Runs every test: the C++ tests (CTest, in parallel), the front-end tests,
# and the end-to-end tests of the real window (CTest entries "e2e_*"). A
# virtual display is started when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

status=0
npm run --silent typecheck || status=1
node --test frontend/tests/ || status=1
# A test that fails is run once more before it counts: the real-window tests
# share one machine with everything else, and a stalled start is not a fault
# of the code under test. Its first failure still shows in the output.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 || status=1
exit $status
