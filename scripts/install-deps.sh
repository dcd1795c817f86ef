#!/usr/bin/env bash
# Installs on Debian what tvk_hex needs, where missing:
#   scripts/install-deps.sh --build   a C++ compiler, CMake and make: enough
#                                     to build the program
#   scripts/install-deps.sh           everything the tests use as well: the
#       Windows cross compiler and wine, clang for the fuzzers, the assemblers
#       the tests run, the packaging tools, the crash check's file systems,
#       FAT (fusefat, dosfstools), ACLs (acl), strace, losetup (mount), dash,
#       the WebAssembly toolchain, chromium and Node.js for the web page
# Without root it uses sudo; where there is none, it says what to install.
set -euo pipefail
packages=(cmake make g++)
if [ "${1:-}" != --build ]; then
    packages+=(libgtest-dev googletest mandoc tmux
        g++-mingw-w64-i686 wine wine32:i386
        clang libclang-rt-14-dev
        pasmo sdcc srecord binutils
        lintian dpkg-dev file unzip
        e2fsprogs xfsprogs btrfs-progs perl
        acl strace mount dash fusefat dosfstools
        clang-14 lld-14 llvm-14 wasi-libc libc++-14-dev-wasm32 libclang-rt-14-dev-wasm32
        chromium)
    # Node.js from elsewhere (nodesource, nvm) conflicts with Debian's npm.
    command -v node > /dev/null || packages+=(nodejs)
    command -v npm > /dev/null || packages+=(npm)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
        cat >&2 << MESSAGE
tvk_hex needs these Debian packages, which are not installed:
  ${missing[*]}
Install them as root, for instance with
  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'
MESSAGE
        [[ " ${missing[*]} " != *" wine32:i386 "* ]] ||
            echo "(wine32:i386 first needs: dpkg --add-architecture i386)" >&2
        exit 1
    fi
    sudo=(sudo)
fi
# wine32 is an i386 package.
if [[ " ${missing[*]} " == *" wine32:i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
