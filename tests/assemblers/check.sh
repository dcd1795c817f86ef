#!/usr/bin/env bash
# Assembles the example program with the Z80 toolchains in Debian and checks
# that each Intel HEX file they write gives a listing whose digits are
# exactly the program's bytes, and no warning. Exits 77 (skipped) when a toolchain is
# missing, except in CI (CI=true), where that is a failure.
#   tests/assemblers/check.sh path/to/tvk_hex[.exe]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$here/../../examples/prog.z80
tool=$(realpath "$1")
run=("$tool")
case "$tool" in *.exe) run=(wine "$tool") ;; esac

need=(pasmo:pasmo sdasz80:sdcc sdldz80:sdcc srec_cat:srecord objcopy:binutils od:coreutils)
for pair in "${need[@]}"; do
    if ! command -v "${pair%%:*}" > /dev/null; then
        echo "skipped: needs ${pair%%:*} (Debian package ${pair#*:})"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The program's bytes, as pasmo assembles them, are the reference.
pasmo "$source" prog.bin
digits=$(od -An -v -tx1 prog.bin | tr -d ' \n' | tr a-f A-F)
{
    printf 'AsmPrgm\r\n'
    rest=$digits
    while [ ${#rest} -ge 12 ]; do
        printf '%s\r\n' "${rest:0:12}"
        rest=${rest:12}
    done
    printf '%s' "$rest"
} > expected

pasmo --hex "$source" pasmo.hex
sdasz80 -o prog.rel "$here/prog.s"
sdldz80 -i sdld.ihx prog.rel > /dev/null
srec_cat prog.bin -binary -offset 0x9D95 -o srec_cat.hex -intel
srec_cat prog.bin -binary -offset 0x9D95 -o srec_cat_24.hex -intel -output_block_size=24
objcopy -I binary -O ihex --change-addresses 0x9D95 prog.bin objcopy.hex

failed=0
for hex in pasmo.hex sdld.ihx srec_cat.hex srec_cat_24.hex objcopy.hex; do
    transcript=$(setsid -w "${run[@]}" "$hex" < /dev/null 2>&1 || true)
    listing=${hex%????}_83p.hex
    if [[ $transcript == *Warning:* ]]; then
        echo "FAILED: $hex: the program check warns about a real assembler's output:"
        echo "$transcript"
        failed=1
    elif cmp -s "$listing" expected; then
        echo "ok: $hex ($(grep -c '' "$hex") lines) gives the program's ${#digits} digits, no warning"
    else
        echo "FAILED: $hex does not give the program's bytes:"
        cat "$hex"
        cat -A "$listing" 2> /dev/null || echo "(no listing)"
        failed=1
    fi
done
exit $failed
