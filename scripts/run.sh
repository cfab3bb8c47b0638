#!/usr/bin/env bash
# Builds everything (host build, tools and the firmware images) and boots the
# default scenario with boardsim. Extra arguments go to `boardsim boot`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
./build/default/Tools/boardsim/boardsim boot Scenarios/default.json "$@"
