#!/usr/bin/env bash
# Runs the test command as a new user would: in a fresh clone of this
# checkout's HEAD (no build folders), with a HOME, a temporary folder and an
# environment of their own (PATH, HOME, TMPDIR, LANG and CI alone), so that
# nothing a developer's shell, home folder or /tmp holds can make it pass.
# What the machine itself holds (packages, kernel registrations) is not
# undone here: on a new machine, scripts/install-deps.sh installs what is
# missing, and no test relies on binfmt_misc (cross-built programs start
# through the emulator CMake names).
#
# Usage: bash scripts/fresh-test.sh [KEEP-DIR]
#   KEEP-DIR  where the clone, home and temporary folder go (kept); by
#             default a temporary folder, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${1:-}" ]; then
    base=$(mkdir -p "$1" && cd "$1" && pwd)
else
    base=$(mktemp -d)
    trap 'rm -rf "$base"' EXIT
fi
mkdir -p "$base/home" "$base/tmp"
rm -rf "$base/qorvend"
git clone -q "$PWD" "$base/qorvend"
# The clone's sibling shared/ folder, where this checkout has one.
if [ -d ../shared ] && [ ! -e "$base/shared" ]; then
    ln -s "$(cd ../shared && pwd)" "$base/shared"
fi

cd "$base/qorvend"
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$base/home" TMPDIR="$base/tmp" \
    LANG=C.UTF-8 CI=true bash scripts/run.sh </dev/null >"$base/run.out" 2>&1 || {
    echo "fresh-test: scripts/run.sh failed (see $base/run.out)" >&2
    tail -n 20 "$base/run.out" >&2
    exit 1
}
echo "fresh-test: scripts/run.sh passed"
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$base/home" TMPDIR="$base/tmp" \
    LANG=C.UTF-8 CI=true bash scripts/test.sh </dev/null
