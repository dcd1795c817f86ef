#!/usr/bin/env bash
# Builds tvk_hex every way and runs every test: for Windows (its unit tests,
# then the end-to-end tests under wine), natively with warnings as errors,
# the native tests again as an ordinary user when run as root, the power-cut
# check on real file systems, the fuzzers for a while, the web page in a real
# browser, the packages, and everything again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Every suite runs even when one fails, except
# what needs a step that failed (the tests of a build that failed); the last
# line sums them all: "N passed, M failed" (", K skipped" where some were),
# and the status is 1 when any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
if ! scripts/install-deps.sh; then
    echo "0 passed, 1 failed (installing what the tests need)"
    exit 1
fi

# npm keeps its cache in the build tree, not in the home directory; so do the
# tests with wine's prefix and its server's directory (build/*/wine*).
export npm_config_cache="$root/build/npm-cache"
results=$root/build/test-results
rm -rf "$results"
mkdir -p "$results"
passed=0 failed=0 skipped=0

# One check that is a single command; its status is the command's, so that
# what depends on it can be left out.
check() {
    local what=$1
    shift
    echo "== $what"
    if "$@"; then
        passed=$((passed + 1))
        return 0
    fi
    echo "FAILED: $what"
    failed=$((failed + 1))
    return 1
}

# Adds the counts of a JUnit file: ctest's (skipped="K") or GoogleTest's
# (result="skipped" on each skipped test). A missing file is one failure.
count_junit() {
    local file=$1 tests failures skips
    if [ ! -s "$file" ]; then
        echo "FAILED: no results in $file"
        failed=$((failed + 1))
        return
    fi
    tests=$(grep -o -m1 'tests="[0-9]*"' "$file" | tr -dc 0-9)
    failures=$(grep -o -m1 'failures="[0-9]*"' "$file" | tr -dc 0-9)
    if grep -q -m1 'skipped="[0-9]*"' "$file" && ! grep -q 'result="skipped"' "$file"; then
        skips=$(grep -o -m1 'skipped="[0-9]*"' "$file" | tr -dc 0-9)
    else
        skips=$(grep -c 'result="skipped"' "$file" || true)
    fi
    passed=$((passed + tests - failures - skips))
    failed=$((failed + failures))
    skipped=$((skipped + skips))
}

# Builds a preset and, only if that worked, runs its tests; fails with the build.
build_and_test() {
    local preset=$1
    shift
    check "build $preset" build "$preset" "$@" || return 1
    ctest --preset "$preset" --output-junit "$results/$preset.xml"
    count_junit "$results/$preset.xml"
}

build() {
    local preset=$1
    shift
    cmake --preset "$preset" -DTVK_WARNINGS_AS_ERRORS=ON "$@" &&
        cmake --build --preset "$preset" -j "$(nproc)"
}

# The native tests run the Windows build too, when it was built.
windows_exe=(-DTVK_WINDOWS_EXE=)
build_and_test windows && windows_exe=(-DTVK_WINDOWS_EXE="$root/build/windows/tvk_hex.exe")
native_built=true
build_and_test default "${windows_exe[@]}" || native_built=false

# As an ordinary user, for whom permissions hold: a copy of the tests where
# that user may run them.
if $native_built && [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
    copy=$(mktemp -d)
    trap 'rm -rf "$copy"' EXIT
    cp build/default/tvk_hex build/default/tests/unit_tests build/default/tests/cli_tests \
        build/default/tests/libno_tmpfile.so "$copy"
    chmod 755 "$copy"
    install -d -o 65534 -g 65534 "$copy/home" # for the results, and as HOME
    for suite in unit_tests cli_tests; do
        echo "== $suite as uid 65534"
        (cd "$copy" && setpriv --reuid=65534 --regid=65534 --clear-groups \
            env TVK_HEX_EXE="$copy/tvk_hex" TVK_NO_TMPFILE_LIBRARY="$copy/libno_tmpfile.so" \
            HOME="$copy/home" "./$suite" --gtest_brief=1 \
            --gtest_output="xml:$copy/home/$suite.xml")
        cp "$copy/home/$suite.xml" "$results/nobody-$suite.xml" 2> /dev/null
        count_junit "$results/nobody-$suite.xml"
    done
fi

# Power cuts on ext4, XFS and btrfs images (root and loop devices; else it
# says why it skips).
if $native_built; then
    echo "== power cuts"
    scripts/crash-check.sh --skip-status 77 build/default/tvk_hex
    case $? in
    0) passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;;
    *) echo "FAILED: power cuts"; failed=$((failed + 1)) ;;
    esac
fi

# The web page: the same listings in node and in chromium (playwright-core
# from the npm registry; chromium is Debian's, never downloaded), compared
# with the native build's.
if $native_built && check "npm ci in web/" env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
    npm ci --prefix web --no-audit --no-fund; then
    build_and_test web
fi

# Each fuzzer for TVK_FUZZ_SECONDS (60 by default).
check "fuzzers" scripts/fuzz.sh
# The .deb (reproducible, checked with lintian, then run) and the Windows .zip.
check "packages" scripts/package.sh

build_and_test asan

# The wine servers the tests started.
for build in windows default; do
    WINEPREFIX="$root/build/$build/wine" TMPDIR="$root/build/$build/wine-tmp" \
        wineserver -k 2> /dev/null
done

line="$passed passed, $failed failed"
[ "$skipped" -eq 0 ] || line+=", $skipped skipped"
echo "$line"
[ "$failed" -eq 0 ]
