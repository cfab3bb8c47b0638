#!/usr/bin/env bash
# A long run of one fuzz target: builds it in the fuzz tree (preset "fuzz", build/fuzz)
# and runs it for SECONDS from its seed corpus (Fuzz/corpus/TARGET) and the corpus
# earlier runs grew (build/fuzz/corpus/TARGET), then prints the executions reached.
# A finding stops the run: its input is kept as build/fuzz/findings/TARGET-crash-...
# and the exit code is 1.
#
#   scripts/fuzz.sh TARGET SECONDS
#   TARGET: format, scenario, fan-startup, ec-identity, flash-update
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh TARGET SECONDS (TARGET: format, scenario, fan-startup, ec-identity, flash-update)" >&2
  exit 2
}
(($# == 2)) || usage
target=$1
seconds=$2
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
read -r _ program maxLen < <(grep "^$target " build/fuzz/Fuzz/targets.txt || true) || true
[[ -n ${program:-} ]] || usage
cmake --build --preset fuzz --target "$program"

corpus=build/fuzz/corpus/$target
findings=build/fuzz/findings
mkdir -p "$corpus" "$findings"
log=build/fuzz/$target.log
set +e
"build/fuzz/Fuzz/$program" -max_total_time="$seconds" -max_len="$maxLen" -timeout=60 -print_final_stats=1 \
  -seed_inputs="@build/fuzz/Fuzz/$program.seeds" -artifact_prefix="$findings/$target-" "$corpus" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
if ((status != 0)); then
  echo "fuzz.sh: $target: a finding after ${executions:-?} executions; its input is in $findings" >&2
  exit 1
fi
echo "fuzz.sh: $target: $executions executions in $seconds s ($rate a second), no finding"
