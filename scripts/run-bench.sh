#!/usr/bin/env bash
# Runs every benchmark target built under bench/.
set -euo pipefail
build=${1:-build-bench}
found=0
for bin in "$build"/bench/*_bench; do
  [ -x "$bin" ] || continue
  found=1
  # The web view benchmarks need a display; without one they run on a
  # virtual one when xvfb-run is there.
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    # Without a reset between one start and the next (see run-tests.sh).
    xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$bin"
  else
    "$bin"
  fi
done
[ $found -eq 1 ] || echo "no benchmarks built"
