#!/usr/bin/env bash
# The main job: builds the product, qorvend.dll for 32-bit Windows.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
echo "Built $(pwd)/build/win32/qorvend.dll"
