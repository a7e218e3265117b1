#!/usr/bin/env bash
# Runs every benchmark target built under bench/.
set -euo pipefail
build=${1:-build-bench}
found=0
for bin in "$build"/bench/*_bench; do
  [ -x "$bin" ] || continue
  found=1
  "$bin"
done
[ $found -eq 1 ] || echo "no benchmarks built"
