#!/usr/bin/env bash
# Times tvk_hex on two workloads beside tools that do comparable work, with
# hyperfine, and prints medians, ratios and peak memory:
#   small: a 24 KiB program (the most a TI-83 Plus holds), 16-byte records
#   big:   90 MB of 16-byte records
# with CR LF line ends, against cp, dd bs=1M, dd bs=1M conv=fsync (durable,
# like the listing), objcopy -I ihex -O binary and srec_cat -intel -binary.
# Prints figures and whether the speed targets hold; asserts nothing.
#   bench/run.sh [path/to/tvk_hex]   (needs hyperfine, srecord, binutils, time)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/default/tvk_hex}")
work="$root/bench/work"
mkdir -p "$work"
cd "$work"

records() { # size in bytes of program data, file
    srec_cat -generate 0x9D95 $((0x9D95 + $1)) -repeat-string 'TVK-HEX benchmark data.' \
        -o - -intel -output_block_size=16 | sed 's/$/\r/' > "$2"
}
[ -s small.hex ] || records $((24 * 1024)) small.hex
[ -s big.hex ] || records $((32 * 1024 * 1024)) big.hex # about 90 MB

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "tvk_hex: $tool"
echo "loads: $(ldd "$tool" | awk '{ print $1 }' | tr '\n' ' ')"

# This machine's timings drift by a fifth from one minute to the next, more
# than the differences measured. So the close competitors are timed in many
# short rounds, each timing them all (in turn first and last), and a ratio is
# the median over the rounds of that round's ratio of medians: neighbours in
# time share the drift. The slow converters are timed once.
ROUNDS=${TVK_BENCH_ROUNDS:-15}

# Times name=command pairs in turn with hyperfine, each runs times after its
# warm-up, in calls of per_call runs; appends "round name time cpu" (ms) to
# $out for each call: the median time of its runs and their mean CPU time.
# Where a few runs are to tell the CPU time, they are timed a call each: one
# slow run among a few moves their mean far (some runs of every command here
# take twice the usual CPU time).
time_commands() { # round runs per_call name=command...
    local round=$1 runs=$2 per_call=$3 pair k
    shift 3
    ((per_call <= runs)) || per_call=$runs
    for pair in "$@"; do
        for ((k = 0; k < runs; k += per_call)); do
            hyperfine -N --warmup $((k == 0 ? 3 : 0)) --runs "$per_call" --export-csv round.csv \
                --style none -n "${pair%%=*}" "${pair#*=}" > /dev/null 2>> hyperfine.log
            awk -F, -v r="$round" 'NR > 1 { printf "%s %s %f %f\n", r, $1, $4 * 1000, ($5 + $6) * 1000 }' \
                round.csv >> "$out"
        done
    done
}

# Times the workload: the commands given (name=command) in rounds, then
# srec_cat (and objcopy, unless given) once.
measure() { # name input runs-per-round runs-per-call name=command...
    local name=$1 input=$2 runs=$3 per_call=$4 round
    shift 4
    local commands=("tvk_hex=$tool $input" "cp=cp $input cp.out"
        "dd=dd if=$input of=dd.out bs=1M status=none"
        "dd-fsync=dd if=$input of=dd.out bs=1M conv=fsync status=none" "$@")
    local slow=("srec_cat=srec_cat $input -intel -o srec.out -binary")
    [ $# -gt 0 ] || slow=("objcopy=objcopy -I ihex -O binary $input objcopy.out" "${slow[@]}")
    out=$name.times
    : > "$out"
    for ((round = 0; round < ROUNDS; ++round)); do
        if ((round % 2)); then
            time_commands "$round" "$runs" "$per_call" "${commands[@]:1}" "${commands[0]}"
        else
            time_commands "$round" "$runs" "$per_call" "${commands[@]}"
        fi
    done
    time_commands slow 3 "$per_call" "${slow[@]}"
}

MEDIAN='function median(v, count,   i, j, x) {
            for (i = 2; i <= count; ++i)
                for (j = i; j > 1 && v[j - 1] > v[j]; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
            return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
        }'

# Each command's median time and CPU time over all its runs, in order.
medians() {
    awk "$MEDIAN"'
        { k = ++n[$2]; t[$2, k] = $3; c[$2, k] = $4; if (!seen[$2]++) order[++names] = $2 }
        END {
            for (i = 1; i <= names; ++i) {
                name = order[i]
                for (k = 1; k <= n[name]; ++k) { tv[k] = t[name, k]; cv[k] = c[name, k] }
                printf "%s %f %f\n", name, median(tv, n[name]), median(cv, n[name])
            }
        }' "$1.times"
}

# A table: each command's median time and CPU time, and tvk_hex's over
# them: the median of the rounds' ratios (for the slow converters, the ratio
# of the medians).
report() {
    local name=$1 input=$2 command
    echo
    echo "$name: $input, $(stat -c %s "$input") bytes; $ROUNDS rounds"
    printf '  %-9s %10s %10s %10s %10s\n' "" "median ms" "tvk / it" "cpu ms" "tvk / it"
    medians "$name" | while read -r command time cpu; do
        printf '  %-9s %10.2f %10.3f %10.2f %10.3f\n' "$command" "$time" \
            "$(ratio "$name" "$command" time)" "$cpu" "$(ratio "$name" "$command" cpu)"
    done
}

# tvk_hex's time (or CPU time) over the command's: the median over the
# rounds of the ratio of the two medians in the round; for a command timed
# apart, the ratio of tvk_hex's median to its.
ratio() { # workload command time|cpu
    awk -v c="$2" -v f="$3" "$MEDIAN"'
        function round_median(r, name,   k, x) {
            for (k = 1; k <= runs[r, name]; ++k)
                x[k] = v[r, name, k]
            return median(x, runs[r, name])
        }
        { k = ++runs[$1, $2]; v[$1, $2, k] = f == "cpu" ? $4 : $3; rounds[$1] = 1 }
        END {
            for (r in rounds) {
                mine_here = (r, "tvk_hex") in runs
                if ((r, c) in runs && mine_here)
                    ratios[++n] = round_median(r, "tvk_hex") / round_median(r, c)
                else if ((r, c) in runs)
                    apart = round_median(r, c)
                else if (mine_here)
                    mine[++m] = round_median(r, "tvk_hex")
            }
            printf "%.3f", n ? median(ratios, n) : median(mine, m) / apart
        }' "$1.times"
}

verdict() { # what ratio limit
    if awk -v r="$2" -v l="$3" 'BEGIN { exit !(r <= l) }'; then
        echo "  met:     $1: $2 (at most $3)"
    else
        echo "  NOT MET: $1: $2 (at most $3)"
    fi
}

: > hyperfine.log
# The small file's runs in one call each round; the big file's CPU time is a
# target, so each of its runs is timed apart.
measure small small.hex 40 40 "objcopy=objcopy -I ihex -O binary small.hex objcopy.out"
measure big big.hex 4 1
report small small.hex
report big big.hex

# The listing is the same as the data the two converters write.
"$tool" big.hex > /dev/null
tail -n +2 big_83p.hex | tr -d '\r\n' > listing.digits
od -An -v -tx1 objcopy.out | tr -d ' \n' | tr a-f A-F > objcopy.digits
cmp -s listing.digits objcopy.digits &&
    echo && echo "the listing's digits are objcopy's binary, byte for byte"

peak() {
    /usr/bin/time -f %M "$tool" "$1" 2>&1 > /dev/null | tail -n 1
}
echo
echo "peak memory: $(peak small.hex) KiB for the small input, $(peak big.hex) KiB for the big one"

echo
echo "targets:"
verdict "small, time over cp" "$(ratio small cp time)" 1.1
verdict "small, time over objcopy" "$(ratio small objcopy time)" 1.0
verdict "big, time over dd conv=fsync" "$(ratio big dd-fsync time)" 1.2
verdict "big, CPU time over dd's" "$(ratio big dd cpu)" 1.5
rm -f cp.out dd.out objcopy.out srec.out ./*_83p.hex listing.digits objcopy.digits round.csv
