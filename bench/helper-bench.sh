#!/usr/bin/env bash
# Runs the calendar helper benchmarks in a private session with its own calendar server.
# Usage: bench/helper-bench.sh [build folder] [benchmark options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
shift || true
exec "$root/tests/support/session-run" -- "$build/bench/bench_helper_calendar" "$@"
