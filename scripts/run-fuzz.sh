#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (see fuzz/CMakeLists.txt) for
# FUZZ_SECONDS each (default 60), one after the other, niced, and prints per
# target the executions, the coverage and any crash. A target's corpus grows
# in <build>/fuzz-corpus/<target>/, seeded from fuzz/corpus/<target>/ and the
# kept inputs of fuzz/regressions/<target>/; what a crash left is kept in
# <build>/fuzz-crashes/<target>/. FUZZ_TARGETS, a regular expression, picks
# targets by name. Fails when any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
pick=${FUZZ_TARGETS:-.}
list="$build/fuzz/targets.tsv"
[ -f "$list" ] || { echo "no fuzz build in $build: run make fuzz" >&2; exit 1; }

printf '%-28s %12s %8s %8s  %s\n' target executions coverage features result
status=0
mapfile -t lines <"$list"
for line in "${lines[@]}"; do
  IFS=$'\t' read -r name dict <<<"$line"
  [[ "$name" =~ $pick ]] || continue
  corpus="$build/fuzz-corpus/$name"
  crashes="$build/fuzz-crashes/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  seeds=()
  for dir in "fuzz/corpus/$name" "fuzz/regressions/$name"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
    -artifact_prefix="$crashes/")
  [ -n "$dict" ] && options+=(-dict="$dict")
  result=ok
  nice -n 15 "$build/fuzz/fuzz_$name" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || result=FAULT
  executions=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
  coverage=$(grep -oE ' cov: [0-9]+' "$log" | grep -oE '[0-9]+' | tail -1 || true)
  features=$(grep -oE ' ft: [0-9]+' "$log" | grep -oE '[0-9]+' | tail -1 || true)
  if [ "$result" = FAULT ]; then
    status=1
    found=$(grep -oE '(Assertion .* failed|runtime error: .*|property does not hold: .*|ERROR: [A-Za-z]+: [^ ]+( [^ ]+)?)' "$log" | head -1 || true)
    artifact=$(grep -oE "Test unit written to [^ ]+" "$log" | sed 's/Test unit written to //' | tail -1 || true)
    result="FAULT ${found:-see $log} ${artifact:+(input: $artifact)}"
  fi
  printf '%-28s %12s %8s %8s  %s\n' "$name" "${executions:-?}" "${coverage:-?}" "${features:-?}" "$result"
done
exit $status
