#!/usr/bin/env bash
# Runs every test: the front-end type check and tests, the C++ tests (CTest,
# in parallel) and the end-to-end tests of the real window (CTest entries
# "e2e_*"). Everything runs under a D-Bus session bus of its own, so no test
# leaves bus or accessibility processes behind, and on a virtual display when
# there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ -z "${DOSKEL_TEST_BUS:-}" ]; then
  export DOSKEL_TEST_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi
# The shared display does not reset when its last client leaves, as the
# tests' own displays do not (see startDisplay in e2e/support/driver.mjs): a
# client that connects while an X server resets is let in and then dropped.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" bash "$0" "$@"
fi

status=0
npm run --silent typecheck || status=1
bash scripts/check-format.sh || status=1
python3 scripts/check-layers.py || status=1
node --test frontend/tests/ || status=1

# JACK keeps its servers' registry in shared memory, eight entries, and an
# entry of a server that was killed stays until a server of its name starts
# again. With no JACK server running every entry is stale: the tests'
# servers start on an empty registry.
jack_running=0
for comm in /proc/[0-9]*/comm; do
  case "$(cat "$comm" 2>/dev/null)" in jackd | jackdbus) jack_running=1 ;; esac
done
if [ "$jack_running" = 0 ]; then
  rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]* /dev/shm/jack_db-[0-9]* 2>/dev/null || true
fi

# Unit tests get no second chance: a failure is a fault.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 -E '^e2e_' || status=1

# A real-window test may be tried once more, since it shares the machine with
# a whole desktop session; failing twice in a row fails the run, and every
# test that needed the second try is named.
log=$(mktemp)
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 -R '^e2e_' \
  --repeat until-pass:2 2>&1 | tee "$log" || status=1
retried=$(grep -oE 'Test +#[0-9]+: e2e_[a-z_0-9]+ .*(Failed|Timeout|Exception)' "$log" | sed -E 's/.*(e2e_[a-z_0-9]+).*/\1/' | sort -u || true)
if [ -n "$retried" ]; then
  echo "end-to-end tests that failed once and were tried again: $(echo $retried | tr '\n' ' ')"
fi
rm -f "$log"
exit $status
