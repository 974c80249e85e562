#!/usr/bin/env bash
# Runs one libFuzzer target: run_target.sh BINARY SEEDS WORKDIR SECONDS JOBS [libFuzzer options...]
# Inputs found new go to WORKDIR/corpus (the seeds stay as they are; the corpus grows
# from run to run), findings to a directory of this run under WORKDIR/findings.
# Exits nonzero when the run found anything.
set -euo pipefail
binary=$(realpath "$1") seeds=$(realpath "$2") work=$(realpath -m "$3") seconds=$4 jobs=$5
shift 5
name=$(basename "$binary")
findings="$work/findings/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$work/corpus" "$findings"
cd "$work"
args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
      -artifact_prefix="$findings/" "$@")
if [ "$jobs" -gt 1 ]; then
  # Each job logs to fuzz-<n>.log in WORKDIR; their inputs meet in the shared corpus.
  rm -f fuzz-*.log
  args+=(-jobs="$jobs" -workers="$jobs")
fi
status=0
"$binary" "${args[@]}" "$work/corpus" "$seeds" || status=$?
if [ "$jobs" -gt 1 ]; then
  total=0
  for log in fuzz-*.log; do
    n=$(grep -h -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
    total=$((total + n))
  done
  echo "$name: $total executions in $jobs jobs"
fi
# Slow inputs are reported, not counted as findings.
found=$(find "$findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \))
if [ -n "$found" ]; then
  echo "$name: findings in $findings:"
  echo "$found"
  [ "$jobs" -gt 1 ] && grep -h -A30 -E '^==[0-9]+==ERROR|^FUZZ FAILURE' fuzz-*.log | head -120
  status=1
fi
[ -z "$(ls -A "$findings")" ] && rmdir "$findings"
exit $status
