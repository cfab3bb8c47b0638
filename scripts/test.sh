#!/usr/bin/env bash
# Builds and runs every test twice: in the default tree (with the firmware images
# and their QEMU/OVMF boot), and in a second tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run. Fails when CTest runs
# no test or skips one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

run_ctest() {
  local preset=$1 log
  log=$(mktemp)
  set +e
  ctest --preset "$preset" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  set -e
  if grep -qE 'tests? did not run|\*\*\*Skipped|Not Run' "$log"; then
    echo "test.sh: a test was skipped or did not run in the $preset tree" >&2
    status=1
  fi
  if ! grep -qE '^[0-9]+% tests passed, [0-9]+ tests failed out of [1-9][0-9]*' "$log"; then
    echo "test.sh: CTest ran no test in the $preset tree" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

cmake --preset default >/dev/null
cmake --build --preset default
run_ctest default

cmake --preset asan >/dev/null
cmake --build --preset asan
run_ctest asan
echo "test.sh: all tests passed in both trees"
