#!/bin/sh
# Makes the pictures of the add-on's two dialogs in docs/: the real
# explode.dll's "Explode options" with its default values and "About
# Explode" with its eight rows, as qorvex.exe shows them under Wine. They
# are taken by the end-to-end run, which this builds and runs.
set -eu
cd "$(dirname "$0")/.."
./tools/build.sh >/dev/null
SCREENSHOTS_TO=docs sh tests/e2e/wine.sh
