#!/usr/bin/env bash
# Builds and starts the app: installs what is missing (make included), then `make run`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec make run
