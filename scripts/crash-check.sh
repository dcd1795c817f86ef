#!/usr/bin/env bash
# Power-cut check of the listing's durability on real file systems (ext4,
# XFS, and btrfs where mkfs.btrfs is installed). Each file system sits on a
# loop device stacked on a second one. The power cut: the lower device is
# made read-only (BLKROSET), so every later write of the upper one fails and
# the lower one keeps exactly what had reached it by then. That picture is
# mounted as a machine would after the cut (journal or log replayed), and the
# listing's bytes are compared with those of a run in a plain directory.
#
# Cuts: right when "Job done!" is shown, and at spread delays during the run
# of a large input, alone and with another program calling fsync on the same
# file system all along (it forces journal commits in the middle of the run).
# After "Job done!" the picture must hold the new listing; before it, the
# earlier listing (or none where there was none) or the new one; never an
# empty, partial or other file, never a temporary name (see --strict); the
# listing's permissions and owner those of the earlier listing, or the
# default ones for a new listing; the input intact and the file system
# clean.
#
#   scripts/crash-check.sh [--quick] [--verbose] [--strict] [--skip-status N]
#                          [path/to/tvk_hex]
#
# Prints a line for each wrong picture (each picture with --verbose), then a
# table of what the pictures held by file system, case and moment.
# --quick: a smaller input and fewer cuts. --strict: also fail on the one
# name a sound run can leave: a cut after the complete new listing was linked
# to its link name (.tvk_hex-link-*) and something else flushed the journal,
# before the rename over the earlier listing reached the device, leaves that
# name beside the earlier listing; without --strict such a picture passes
# when the next run there removes the name.
#
# Needs root, loop devices, perl, e2fsprogs and xfsprogs (btrfs-progs
# optional). Where those cannot be had it says it skipped and why, and exits
# with N (0 by default; 77 suits ctest). Exits 1 when any picture was wrong.
# CRASH_CHECK_SEED=n repeats a run's delays.
set -euo pipefail
shopt -s inherit_errexit
shopt -s nullglob dotglob # a directory's listing, hidden names included

root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
verbose=0
strict=0
skip_status=0
tool=""
while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --strict) strict=1 ;;
    --verbose) verbose=1 ;;
    --skip-status) skip_status=${2:?--skip-status needs a number}; shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) echo "crash-check: unknown option $1" >&2; exit 2 ;;
    *) tool=$1 ;;
    esac
    shift
done
tool=${tool:-$root/build/default/tvk_hex}
if [ ! -x "$tool" ]; then
    echo "crash-check: no program at $tool (build it first)" >&2
    exit 2
fi
tool=$(realpath "$tool")

skip() {
    echo "crash-check: SKIPPED, nothing checked: $*"
    exit "$skip_status"
}

[ "$(id -u)" -eq 0 ] || skip "needs root for loop devices and mounting"
for command in losetup blockdev mount umount mkfs.ext4 e2fsck mkfs.xfs xfs_repair perl setsid; do
    command -v "$command" > /dev/null || skip "$command is not installed"
done
perl -MTime::HiRes -e 1 2> /dev/null || skip "perl's Time::HiRes is not installed (package perl)"
filesystems=(ext4 xfs)
if command -v mkfs.btrfs > /dev/null && command -v btrfs > /dev/null &&
    grep -qw btrfs /proc/filesystems; then
    filesystems+=(btrfs)
fi
for fs in ext4 xfs; do
    grep -qw "$fs" /proc/filesystems || skip "the kernel has no $fs"
done

# Records of 16 data bytes, each naming its own number, so that a listing
# that is cut short, shifted or mixed with another cannot pass for either.
records=$((1 << 20))
timed_cuts=16 # per case; even ones alone, odd ones with the fsync load
if [ "$quick" -eq 1 ]; then
    records=$((1 << 18))
    timed_cuts=4
fi
image_size=384M # XFS wants 300 MB; room for the input and three listings
run_timeout=30  # seconds a conversion, a mount or a check may take

# Memory-backed images keep the run fast and spare the disk.
base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
    [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((2 * 1024 * 1024)) ]; then
    base=/dev/shm
fi
work=$(mktemp -d "$base/tvk-crash.XXXXXX")
mnt=$work/mnt
mkdir "$mnt"

loops=()  # attached by this run, detached at the end whatever happens
mounted=0 # $mnt holds a mount of ours
cleanup() {
    local status=$?
    set +e
    if [ "$mounted" -eq 1 ]; then
        timeout "$run_timeout" umount "$mnt" 2> /dev/null || umount -l "$mnt"
    fi
    local i
    for ((i = ${#loops[@]} - 1; i >= 0; i--)); do
        blockdev --setrw "${loops[i]}" 2> /dev/null
        losetup -d "${loops[i]}" 2> /dev/null
    done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# attach VAR FILE [losetup options]: a new loop device over FILE, in VAR.
attach() {
    local _var=$1 _file=$2 _dev
    shift 2
    _dev=$(losetup -f --show "$@" "$_file") || return 1
    loops+=("$_dev")
    printf -v "$_var" %s "$_dev"
}

detach() {
    local dev=$1 i
    losetup -d "$dev"
    for i in "${!loops[@]}"; do
        [ "${loops[i]}" = "$dev" ] && unset 'loops[i]'
    done
    loops=("${loops[@]}")
}

do_mount() {
    timeout "$run_timeout" mount "$@" "$mnt" && mounted=1
}

do_umount() {
    timeout "$run_timeout" umount "$mnt" && mounted=0
}

make_fs() {
    case $1 in
    ext4) mkfs.ext4 -q -F -b 4096 "$2" ;;
    xfs) mkfs.xfs -q -f "$2" ;;
    btrfs) mkfs.btrfs -q -f "$2" > /dev/null ;;
    esac
}

# Whether the file system on $2 is consistent, read-only.
fs_clean() {
    case $1 in
    ext4) timeout "$run_timeout" e2fsck -fn "$2" > /dev/null 2>&1 ;;
    xfs) timeout "$run_timeout" xfs_repair -n "$2" > /dev/null 2>&1 ;;
    btrfs) timeout "$run_timeout" btrfs check --readonly "$2" > /dev/null 2>&1 ;;
    esac
}

# perl -e "$cutter" LOWER AT LOAD TIMEOUT COMMAND...: runs COMMAND with its
# output read through a pipe and makes the device LOWER read-only at the cut.
# AT "done" cuts as soon as "Job done!" is read, a number of seconds cuts
# that long after the start, "never" does not cut. LOAD, unless "-", is a
# file that a second process writes and fsyncs every millisecond during the
# run. Everything ends after TIMEOUT seconds. Prints the cut's time (ms from
# the start, or -), the stage shown at the cut and at the end (start: before
# the listing is begun; writing; done; failed), the exit status or "killed",
# and the run's length in ms.
cutter=$(
    cat << 'PERL'
use strict;
use warnings;
use IO::Handle;
use IO::Select;
use POSIX ();
use Time::HiRes qw(time sleep);

my ($device, $at, $load, $timeout, @command) = @ARGV;
my $BLKROSET = 0x125d; # _IO(0x12, 93)
open(my $dev, '<', $device) or die "open $device: $!";
my ($cut_ms, $stage, $cut_stage) = ('-', 'start', '-');
my $t0;
sub cut {
    return if $cut_ms ne '-';
    my $read_only = pack('i', 1);
    ioctl($dev, $BLKROSET, $read_only) or die "BLKROSET $device: $!";
    $cut_ms = sprintf('%.1f', (time - $t0) * 1000);
    $cut_stage = $stage;
}

my $load_pid;
if ($load ne '-') {
    open(my $f, '>', $load) or die "open $load: $!";
    $load_pid = fork // die "fork: $!";
    if ($load_pid == 0) {
        # Errors are expected once the device is cut; keep going until killed.
        while (1) {
            sysseek($f, 0, 0);
            syswrite($f, 'x');
            $f->sync;
            sleep(0.001);
        }
    }
    close($f);
}

pipe(my $from_tool, my $to_cutter) or die "pipe: $!";
$t0 = time;
my $pid = fork // die "fork: $!";
if ($pid == 0) {
    close($from_tool);
    open(STDIN, '<', '/dev/null') or die;
    open(STDOUT, '>&', $to_cutter) or die;
    # Not a group leader, so setsid execs the program itself: $pid is its pid.
    exec('setsid', '-w', @command) or die "exec: $!";
}
close($to_cutter);

my $select = IO::Select->new($from_tool);
my $deadline = $t0 + $timeout;
my $text = '';
my $open = 1;
while ($open) {
    my $now = time;
    last if $now >= $deadline;
    my $wait = $deadline - $now;
    if ($at ne 'done' && $at ne 'never' && $cut_ms eq '-') {
        my $left = $t0 + $at - $now;
        if ($left <= 0) {
            cut();
            next;
        }
        $wait = $left if $left < $wait;
    }
    next unless $select->can_read($wait);
    my $n = sysread($from_tool, my $chunk, 4096);
    if (!$n) {
        $open = 0;
        next;
    }
    $text .= $chunk;
    $stage = 'writing' if $stage eq 'start' && $text =~ /^Outputting raw hex to:$/m;
    $stage = 'done' if $text =~ /^Job done!$/m;
    $stage = 'failed' if $text =~ /^Error [a-z]+ file!$/m;
    # Nothing else is done between reading "Job done!" and the cut.
    cut() if $at eq 'done' && $stage eq 'done';
}
my $status = 'killed';
while (time < $deadline) {
    my $r = waitpid($pid, POSIX::WNOHANG());
    if ($r == $pid) {
        $status = $? & 127 ? 'sig' . ($? & 127) : $? >> 8;
        last;
    }
    sleep(0.001);
}
my $run_ms = sprintf('%.0f', (time - $t0) * 1000);
if ($status eq 'killed') {
    kill('KILL', $pid);
    waitpid($pid, 0);
}
# A run that ended before its cut is cut at that point, or at its delay.
if ($at ne 'never' && $cut_ms eq '-') {
    my $left = $at eq 'done' ? 0 : $t0 + $at - time;
    sleep($left) if $left > 0;
    cut();
}
if (defined $load_pid) {
    kill('KILL', $load_pid);
    waitpid($load_pid, 0);
}
print "$cut_ms $cut_stage $stage $status $run_ms\n";
PERL
)

# Cut-off must hold: a write through the upper device after the lower one is
# made read-only has to fail.
probe_cut() {
    local lower upper
    truncate -s 16M "$work/probe.img"
    attach lower "$work/probe.img" || skip "no loop device could be attached (losetup -f)"
    attach upper "$lower" --direct-io=on || skip "no second loop device could be attached"
    blockdev --setro "$lower"
    if dd if=/dev/zero of="$upper" bs=4096 count=1 oflag=direct conv=fsync status=none 2> /dev/null; then
        skip "a read-only loop device still takes writes from one stacked on it: no exact cut"
    fi
    detach "$upper"
    blockdev --setrw "$lower"
    detach "$lower"
    rm "$work/probe.img"
}

# gen_hex RECORDS SALT: an Intel HEX file of RECORDS 16-byte data records,
# with extended linear address records and true checksums, CR LF line ends.
gen_hex() {
    perl -e '
        my ($n, $salt) = @ARGV;
        for (my $i = 0; $i < $n; $i++) {
            if (($i & 0xFFF) == 0) {
                my $hi = $i >> 12;
                printf(":02000004%04X%02X\r\n", $hi, (-(6 + ($hi >> 8) + ($hi & 255))) & 255);
            }
            my $lo = ($i & 0xFFF) << 4;
            my $data = pack("N4", $i, $i ^ $salt, ($i * 2654435761 + $salt) % 4294967296,
                            0x54564B00 | ($i & 255));
            my $sum = 16 + ($lo >> 8) + ($lo & 255);
            $sum += $_ for unpack("C16", $data);
            printf(":10%04X00%s%02X\r\n", $lo, uc unpack("H*", $data), (-$sum) & 255);
        }
        print ":00000001FF\r\n";' "$1" "$2"
}

probe_cut

# The expected listings, from the same program in a plain directory.
mkdir "$work/plain"
gen_hex "$records" $((0xA5A5A5A5)) > "$work/plain/big.hex"
earlier_records=$((records * 3 / 4))
gen_hex "$earlier_records" $((0x5A5A5A5A)) > "$work/plain/old.hex"
for input in big old; do
    if ! timeout "$run_timeout" setsid -w "$tool" "$work/plain/$input.hex" < /dev/null \
        > "$work/plain/$input.transcript"; then
        echo "crash-check: the program failed in a plain directory:" >&2
        cat "$work/plain/$input.transcript" >&2
        exit 1
    fi
done
new_listing=$work/plain/big_83p.hex
earlier_listing=$work/plain/old_83p.hex
# Every comparison below is against these: they must hold at least the data's
# digits, and differ from each other.
if [ "$(stat -c %s "$new_listing")" -le $((records * 32)) ] ||
    [ "$(stat -c %s "$earlier_listing")" -le $((earlier_records * 32)) ] ||
    cmp -s "$new_listing" "$earlier_listing"; then
    echo "crash-check: the listings from the plain directory are too short or alike" >&2
    exit 1
fi

# A replaced listing keeps its permissions and owner; these differ from what
# a new one gets, so that a change that did not survive the cut shows.
earlier_mode=640
earlier_owner=4321:4322
new_metadata=$(stat -c '%a %u:%g' "$new_listing")
if [ "$new_metadata" = "$earlier_mode $earlier_owner" ]; then
    echo "crash-check: a new listing would look like the earlier one ($new_metadata)" >&2
    exit 1
fi

# One image per file system: new/ holds the input alone, replace/ the same
# input and an earlier listing, load/ the other program's file.
make_template() {
    local fs=$1 dev
    truncate -s "$image_size" "$work/$fs.img"
    attach dev "$work/$fs.img"
    make_fs "$fs" "$dev"
    do_mount "$dev" || skip "cannot mount $fs here"
    mkdir "$mnt/new" "$mnt/replace" "$mnt/load"
    cp "$work/plain/big.hex" "$mnt/new/big.hex"
    ln "$mnt/new/big.hex" "$mnt/replace/big.hex"
    cp "$earlier_listing" "$mnt/replace/big_83p.hex"
    chown "$earlier_owner" "$mnt/replace/big_83p.hex"
    chmod "$earlier_mode" "$mnt/replace/big_83p.hex"
    do_umount
    detach "$dev"
}

seed=${CRASH_CHECK_SEED:-$RANDOM}
RANDOM=$seed
pictures=0
failures=0
link_windows=0
all_kinds=""
declare -A held_by_row
rows=()
picture_format='%-6s %-8s %-18s %8s  %-15s %-6s %s\n'
if [ "$verbose" -eq 1 ]; then
    # shellcheck disable=SC2059 # the format is fixed above
    printf "$picture_format" fs case moment "cut(ms)" "shown: cut>end" exit "picture after the cut"
fi

# picture FS CASE AT LOAD: converts CASE/big.hex on a fresh copy of FS's
# image, cuts at AT (see cutter), recovers the picture and judges it. Sets
# run_ms to the run's length.
picture() {
    local fs=$1 case=$2 at=$3 load=$4 lower upper report cut_ms cut_stage end_stage status
    local moment problems=() held listing size metadata expected temps others entry note=""
    cp --sparse=always "$work/$fs.img" "$work/picture.img"
    attach lower "$work/picture.img"
    attach upper "$lower" --direct-io=on
    do_mount "$upper"
    local load_file=-
    [ "$load" = load ] && load_file=$mnt/load/fsync-often
    report=$(perl -e "$cutter" "$lower" "$at" "$load_file" "$run_timeout" \
        "$tool" "$mnt/$case/big.hex")
    read -r cut_ms cut_stage end_stage status run_ms <<< "$report"
    do_umount || problems+=("could not unmount after the cut")
    detach "$upper"
    blockdev --setrw "$lower"

    # What a machine finds at the next start: the journal or log replayed.
    if ! do_mount "$lower"; then
        problems+=("does not mount")
        held=unmountable
    else
        listing=$mnt/$case/big_83p.hex
        if [ ! -e "$listing" ]; then
            held=none
        elif cmp -s "$listing" "$new_listing"; then
            held=new
        elif [ "$case" = replace ] && cmp -s "$listing" "$earlier_listing"; then
            held=earlier
        else
            size=$(stat -c %s "$listing")
            if [ "$size" -eq 0 ]; then
                held=EMPTY
            elif [ "$size" -lt "$(stat -c %s "$new_listing")" ] &&
                cmp -s -n "$size" "$listing" "$new_listing"; then
                held="PARTIAL(${size}B)"
            else
                held="WRONG(${size}B)"
            fi
        fi
        if [ "$held" = new ] || [ "$held" = earlier ]; then
            metadata=$(stat -c '%a %u:%g' "$listing")
            expected=$new_metadata
            [ "$case" = new ] || expected="$earlier_mode $earlier_owner"
            [ "$metadata" = "$expected" ] ||
                problems+=("mode and owner $metadata, not $expected")
        fi
        temps=() others=()
        for entry in "$mnt/$case"/*; do
            entry=${entry##*/}
            case $entry in
            big.hex | big_83p.hex) ;;
            .tvk_hex-*) temps+=("$entry") ;;
            *) others+=("$entry") ;;
            esac
        done
        [ ${#others[@]} -eq 0 ] || problems+=("unknown names left: ${others[*]}")
        if [ ${#temps[@]} -gt 0 ]; then
            # The one a sound run can leave: a cut after the whole new listing
            # was linked to its link name, before the rename over the earlier
            # one reached the device. Nothing is lost, and the next run in the
            # directory removes the name: that is checked here too.
            if [ "$strict" -eq 0 ] && [ "$case" = replace ] && [ "$held" = earlier ] &&
                [ ${#temps[@]} -eq 1 ] && [[ ${temps[0]} == .tvk_hex-link-?????? ]] &&
                cmp -s "$mnt/$case/${temps[0]}" "$new_listing"; then
                note=" + ${temps[0]} holding the new listing (cut between link and rename)"
                link_windows=$((link_windows + 1))
                (cd "$mnt/$case" && setsid -w "$tool" big.hex < /dev/null > /dev/null) ||
                    problems+=("the next run failed")
                [ ! -e "$mnt/$case/${temps[0]}" ] ||
                    problems+=("the next run left ${temps[0]}")
                cmp -s "$mnt/$case/big_83p.hex" "$new_listing" ||
                    problems+=("the next run's listing is wrong")
            else
                problems+=("temporary names left: ${temps[*]}")
            fi
        fi
        cmp -s "$mnt/$case/big.hex" "$work/plain/big.hex" || problems+=("input damaged")
        do_umount
        fs_clean "$fs" "$lower" || problems+=("file system not clean after recovery")
    fi
    detach "$lower"
    rm "$work/picture.img"

    # Every write after the cut fails, so a run that still says "Job done!"
    # had its listing on the device before the cut.
    local allowed="new"
    if [ "$end_stage" != "done" ]; then
        allowed+=" $([ "$case" = replace ] && echo earlier || echo none)"
    fi
    [[ " $allowed " == *" $held "* ]] || problems+=("$held where only {$allowed} may be")
    if [ "$at" = "done" ] || [ "$at" = never ]; then
        [ "$status" = 0 ] || problems+=("the run ended with $status")
    fi

    case $at in
    done) moment="after Job done!" ;;
    never) moment="no cut" ;;
    *) moment=timed ;;
    esac
    [ "$load" = load ] && moment+=", fsync load"
    pictures=$((pictures + 1))
    local kind=$held
    [ -z "$note" ] || kind+="+temp"
    [ ${#problems[@]} -eq 0 ] || kind+="(FAIL)"
    all_kinds+="$kind "
    local row="$fs $case $moment"
    [ -n "${held_by_row[$row]+set}" ] || rows+=("$row")
    held_by_row[$row]+="$kind "
    local verdict=$held$note
    if [ ${#problems[@]} -gt 0 ]; then
        failures=$((failures + 1))
        verdict="FAIL: $(IFS=';'; echo "${problems[*]}")"
    fi
    if [ "$verbose" -eq 1 ] || [ ${#problems[@]} -gt 0 ]; then
        # shellcheck disable=SC2059 # the format is fixed above
        printf "$picture_format" "$fs" "$case" "$moment" "$cut_ms" "$cut_stage>$end_stage" \
            "$status" "$verdict"
    fi
}

# "3 new, 2 none" from "new none new none new".
count_words() {
    local text
    text=$(tr -s ' ' '\n' <<< "$1" | grep -v '^$' | sort | uniq -c |
        awk '{ printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2 }')
    echo "$text"
}

for fs in "${filesystems[@]}"; do
    make_template "$fs"
    # A run with no cut: the stack works, and its length places the cuts.
    picture "$fs" new never quiet
    length_us=$((run_ms * 1000 + 1000))
    for case in new replace; do
        picture "$fs" "$case" "done" quiet
        # Half the cuts spread over the whole run and a little past it; half
        # over its end, where the listing is flushed and named. Each at a
        # random point of its slot.
        half=$((timed_cuts / 2))
        for ((i = 0; i < timed_cuts; i++)); do
            if [ "$i" -lt "$half" ]; then
                slot=$i slots=$half from_us=0 span_us=$((length_us * 6 / 5))
            else
                slot=$((i - half)) slots=$((timed_cuts - half))
                from_us=$((length_us * 7 / 10)) span_us=$((length_us * 2 / 5))
            fi
            delay_us=$((from_us + (slot * 1000 + RANDOM % 1000) * span_us / (slots * 1000)))
            delay=$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))
            picture "$fs" "$case" "$delay" "$([ $((i % 2)) -eq 1 ] && echo load || echo quiet)"
        done
    done
    rm "$work/$fs.img"
done

printf '%-6s %-8s %-18s %s\n' fs case moment "what the pictures held"
for row in "${rows[@]}"; do
    read -r fs case moment <<< "$row"
    printf '%-6s %-8s %-18s %s\n' "$fs" "$case" "$moment" "$(count_words "${held_by_row[$row]}")"
done
summary=$(count_words "$all_kinds")
if [ "$link_windows" -gt 0 ]; then
    summary+="; +temp: a link name left beside the earlier listing, removed by the next run"
fi
echo "crash-check: ${filesystems[*]}: $pictures pictures ($summary), $failures wrong; seed $seed"
[ "$failures" -eq 0 ]
