#!/usr/bin/env bash
# Builds and runs the unpacking benchmark: bench/unpack/run.sh [BUILD_DIR] [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
command -v bsdtar >/dev/null || { echo "bsdtar is missing: install libarchive-tools (scripts/setup-deps)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_unpack
"$build/bench/unpack/bench_unpack" "$@"
