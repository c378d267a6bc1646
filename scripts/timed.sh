#!/usr/bin/env bash
# Runs a command and prints how long it took: scripts/timed.sh <label> <command...>.
# The test command's steps report their times this way, so a CI log shows
# where its time goes.
set -uo pipefail
label=$1; shift
start=$(date +%s)
"$@"
status=$?
echo "time: $label $(( $(date +%s) - start )) s (exit $status)"
exit $status
