#!/usr/bin/env bash
# Builds tvk_hex if needed (installing a compiler, CMake and make where they
# are missing) and runs it:
#   ./tvk_hex.sh examples/prog.hex
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh" --build >&2
(cd "$root" && cmake --preset program > /dev/null && cmake --build --preset program -j "$(nproc)" > /dev/null)
exec "$root/build/program/tvk_hex" "$@"
