#!/usr/bin/env bash
# Builds and runs the replacement benchmark: bench/replace/run.sh [BUILD_DIR] [--runs N] [--dir DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
command -v bsdtar >/dev/null || { echo "bsdtar is missing: install libarchive-tools (scripts/setup-deps)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_replace
"$build/bench/replace/bench_replace" "$@"
