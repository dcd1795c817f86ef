#!/usr/bin/env bash
# The program on FAT, which stores no owner, no mode and no ACL: a new
# listing and a replaced one are written in full, "Job done!", status 0.
#   tests/fat_check.sh fusefat|vfat TOOL
# fusefat mounts an image through FUSE; vfat is the kernel's own, on a loop
# device. Status 77 (skipped), saying why, where this machine cannot mount
# one; a missing tool fails in CI (CI=true), which installs them all.
set -uo pipefail
kind=$1
tool=$2
skip_status=77

skip() {
    echo "skipped: $*"
    exit $skip_status
}
need() {
    command -v "$1" > /dev/null && return
    [ "${CI:-}" = true ] && { echo "FAILED: needs $1 (Debian package $2), which CI installs"; exit 1; }
    skip "needs $1 (Debian package $2)"
}

[ "$(id -u)" -eq 0 ] || skip "mounting a file system image needs root"
need mkfs.fat dosfstools
unmount_fuse=(fusermount -u)
if [ "$kind" = fusefat ]; then
    need fusefat fusefat
    command -v fusermount > /dev/null || unmount_fuse=(fusermount3 -u) # fuse3
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tvk_hex_fat.XXXXXX")
mounted=false
cleanup() {
    if $mounted; then
        if [ "$kind" = fusefat ]; then "${unmount_fuse[@]}" "$work/mnt"; else umount "$work/mnt"; fi
    fi
    rm -rf "$work"
}
trap cleanup EXIT

truncate -s 8M "$work/fat.img"
mkfs.fat "$work/fat.img" > /dev/null || { echo "FAILED: mkfs.fat"; exit 1; }
mkdir "$work/mnt"
case $kind in
fusefat)
    fusefat -o rw+ "$work/fat.img" "$work/mnt" > /dev/null 2>&1 ||
        skip "fusefat cannot mount here (no /dev/fuse?)"
    ;;
vfat)
    if ! mount -o loop -t vfat "$work/fat.img" "$work/mnt" 2> "$work/mount.err"; then
        grep -qw vfat /proc/filesystems ||
            skip "this kernel has no vfat file system (its module is not there)"
        skip "the kernel's vfat cannot be mounted here: $(cat "$work/mount.err")"
    fi
    ;;
*)
    echo "usage: $0 fusefat|vfat TOOL" >&2
    exit 2
    ;;
esac
mounted=true

hex=$':109D9500EF404521A29DEF0A45EF2E45C9484900F0\r\n:00000001FF\r\n'
listing=$'AsmPrgm\r\nEF404521A29D\r\nEF0A45EF2E45\r\nC9484900'
transcript=$'- TVK Intel Hex to Raw Hex Converter (Beta) -\n\nConverting:\nprog.hex\n\nOutputting raw hex to:\nprog_83p.hex\n\nJob done!'
failures=0

# One run in the mounted folder: what it shows, its status, the listing, and
# nothing else left there.
check_run() {
    local what=$1 out status
    out=$(cd "$work/mnt" && "$tool" prog.hex < /dev/null)
    status=$?
    local problems=()
    [ "$out" = "$transcript" ] || problems+=("transcript: $out")
    [ "$status" -eq 0 ] || problems+=("status $status")
    [ "$(cat "$work/mnt/prog_83p.hex" 2> /dev/null)" = "$listing" ] || problems+=("listing differs")
    local names
    names=$(ls -A "$work/mnt" | tr '\n' ' ')
    [ "$names" = "prog.hex prog_83p.hex " ] || problems+=("folder holds: $names")
    if [ ${#problems[@]} -ne 0 ]; then
        echo "FAILED: $kind: $what: ${problems[*]}"
        return 1
    fi
    echo "ok: $kind: $what"
}

printf '%s' "$hex" > "$work/mnt/prog.hex"
check_run "a new listing" || failures=$((failures + 1))
check_run "the listing replaced" || failures=$((failures + 1))
printf 'an earlier listing\r\n' > "$work/mnt/prog_83p.hex"
(umask 077 && check_run "an earlier listing replaced, umask 077") || failures=$((failures + 1))
[ $failures -eq 0 ]
