#!/usr/bin/env bash
# Builds everything (host build, tools, the firmware images and their FFS packages
# and volume) and boots the default scenario with boardsim. Extra arguments go to
# `boardsim boot`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
# What a firmware build takes: each driver as an FFS file, the EC image's FFS file
# and a firmware volume holding the three.
for package in FanControlDxe.ffs EcUpdateDxe.ffs EcFirmwareImage.ffs ZorvBoard.fv; do
  test -f "build/default/firmware/$package" || { echo "run.sh: build/default/firmware/$package is missing" >&2; exit 1; }
done
echo "run.sh: FFS files and the firmware volume are in build/default/firmware/" >&2
./build/default/Tools/boardsim/boardsim boot Scenarios/default.json "$@"
