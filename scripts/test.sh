#!/usr/bin/env bash
# Builds and runs every test: installs what is missing (make included), then `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec make test
