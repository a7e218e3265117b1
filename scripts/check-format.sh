#!/usr/bin/env bash
# Fails when a C++ or front-end source file is not laid out as the
# formatters lay it out; `bash scripts/check-format.sh --fix` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=${1:-}
status=0
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.c' '*.h' 2>/dev/null || find app base core store fuzz bench testing -name '*.[ch]pp')
if [ "$fix" = "--fix" ]; then
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 50 clang-format-15 -i
  npm run --silent format
  exit 0
fi
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 50 clang-format-15 --dry-run --Werror || {
  echo "C++ layout differs from .clang-format: run bash scripts/check-format.sh --fix"; status=1; }
npm run --silent format:check || {
  echo "Front-end layout differs from Prettier's: run bash scripts/check-format.sh --fix"; status=1; }
exit $status
