#!/usr/bin/env bash
# The main job: builds the plug-in (qorvend.so) and the host emulator
# (qorvend-host), then runs the plug-in's CSV replay in the emulator with the
# bundled samples.csv placed at its fixed path inside a temporary drive C.
# Prints the replay's text and the sent frames (candump format) on stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --main
cmake --preset main >/dev/null
cmake --build --preset main --target qorvend qorvend-host

drive_c=$(mktemp -d)
trap 'rm -rf "$drive_c"' EXIT
samples_dir="$drive_c/Another Kavrano/Kavrano 3/Data Directory/Default/qorvend"
mkdir -p "$samples_dir"
cp tools/host/examples/samples.csv "$samples_dir/samples.csv"

build/main/tools/host/qorvend-host --drive-c "$drive_c" "$@" build/main/qorvend.so
