#!/usr/bin/env bash
# Builds the packages into build/deb/ (the .deb) and build/windows/ (the
# Windows .zip), from a fresh clone too: checks that the .deb is
# reproducible (two builds byte for byte the same, their time taken from the
# last commit), checks it with lintian, and runs the packaged tvk_hex on the
# bundled example. In CI, as root, the .deb is installed on the machine;
# elsewhere it is unpacked into a scratch directory.
#   scripts/package.sh     (needs cmake, make, g++, dpkg-dev and file for the
#                           .deb; g++-mingw-w64-i686 and the web page's
#                           toolchain for the .zip; lintian and unzip)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Every time stamp in the packages: that of the last commit, or without git
# that of the newest changelog entry.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && command -v git > /dev/null &&
    git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l CHANGELOG -S Timestamp)
fi
export SOURCE_DATE_EPOCH

build_deb() {
    rm -rf build/deb
    cmake --preset deb > /dev/null
    cmake --build --preset deb -j "$(nproc)" > /dev/null
    cpack --preset deb > /dev/null
}
build_deb
deb=$(ls build/deb/tvk-hex_*.deb)
cp "$deb" build/first.deb
build_deb
if cmp -s build/first.deb "$deb"; then
    echo "package: $deb is reproducible (two builds the same, time $SOURCE_DATE_EPOCH)"
else
    echo "package: two builds of $deb differ" >&2
    exit 1
fi
rm build/first.deb

# The zip carries the single-file web page too.
cmake --preset web > /dev/null
cmake --build --preset web --target tvk_hex_site > /dev/null
cmake --preset windows > /dev/null
cmake --build --preset windows -j "$(nproc)" --target tvk_hex > /dev/null
cpack --preset windows > /dev/null
zip=$(ls build/windows/tvk_hex-*-win32.zip)
# Read whole before grep: grep -q quitting early would fail the pipe.
contents=$(unzip -l "$zip")
grep -q '/tvk_hex.html$' <<< "$contents" || { echo "package: $zip lacks tvk_hex.html" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch lintian --fail-on error,warning "$deb" # it leaves files in its TMPDIR
echo "lintian: $deb: no errors or warnings"
echo "$contents"

if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
    dpkg -i "$deb"
    tool=/usr/bin/tvk_hex
    man_page=/usr/share/man/man1/tvk_hex.1.gz
else
    dpkg-deb -x "$deb" "$scratch/root"
    tool=$scratch/root/usr/bin/tvk_hex
    man_page=$scratch/root/usr/share/man/man1/tvk_hex.1.gz
fi
grep -q '^\.Os tvk_hex [0-9]' <<< "$(gzip -dc "$man_page")" ||
    { echo "manual page without version" >&2; exit 1; }
cp examples/prog.hex "$scratch/"
(cd "$scratch" && setsid -w "$tool" prog.hex < /dev/null > transcript)
cmp "$scratch/prog_83p.hex" examples/expected/prog_83p.hex
echo "package: $tool converts examples/prog.hex to the expected listing"
