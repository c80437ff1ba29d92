#!/usr/bin/env bash
# Runs the zip reader fuzzer for a short while from the generated seeds. New inputs it finds go to
# a scratch corpus that starts empty every run, so a run never depends on an earlier one.
set -euo pipefail
fuzzer="$1" seeds="$2" scratch="$3" seconds="$4"
rm -rf "$scratch"
mkdir -p "$scratch"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$seeds"
