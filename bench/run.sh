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

# This machine's timings drift by a fifth from one second to the next, so
# the close competitors are timed in several rounds, each timing them all,
# and each figure is the median over the rounds; the slow converters once.
ROUNDS=${TVK_BENCH_ROUNDS:-5}

# Times command names (name=command ...) in hyperfine; appends "name median
# cpu" in ms to $out.
time_commands() {
    local runs=$1 args=() pair
    shift
    for pair in "$@"; do
        args+=(-n "${pair%%=*}" "${pair#*=}")
    done
    hyperfine -N --warmup 3 --runs "$runs" --export-csv round.csv --style none "${args[@]}" \
        > /dev/null 2>> hyperfine.log
    awk -F, 'NR > 1 { printf "%s %f %f\n", $1, $4 * 1000, ($5 + $6) * 1000 }' round.csv >> "$out"
}

measure() { # name input runs
    local name=$1 input=$2 runs=$3 round
    out=$name.times
    : > "$out"
    for ((round = 0; round < ROUNDS; ++round)); do
        time_commands "$runs" "tvk_hex=$tool $input" "cp=cp $input cp.out" \
            "dd=dd if=$input of=dd.out bs=1M status=none" \
            "dd-fsync=dd if=$input of=dd.out bs=1M conv=fsync status=none"
    done
    time_commands "$((runs / ROUNDS > 3 ? runs / ROUNDS : 3))" \
        "objcopy=objcopy -I ihex -O binary $input objcopy.out" \
        "srec_cat=srec_cat $input -intel -o srec.out -binary"
}

# The median of each command's medians and CPU times, in order of appearance.
medians() {
    awk '{ n[$1]++; t[$1, n[$1]] = $2; c[$1, n[$1]] = $3; if (!seen[$1]++) order[++k] = $1 }
        function median(a, name, count,   i, j, v, x) {
            for (i = 1; i <= count; ++i) v[i] = a[name, i]
            for (i = 2; i <= count; ++i)
                for (j = i; j > 1 && v[j - 1] > v[j]; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
            return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
        }
        END { for (i = 1; i <= k; ++i) printf "%s %f %f\n", order[i], median(t, order[i], n[order[i]]),
                                             median(c, order[i], n[order[i]]) }' "$1.times"
}

report() {
    local name=$1 input=$2
    echo
    echo "$name: $input, $(stat -c %s "$input") bytes; medians of $ROUNDS rounds"
    medians "$name" | awk '{ name[NR] = $1; t[NR] = $2; c[NR] = $3 }
        END {
            printf "  %-9s %10s %8s %10s %8s\n", "", "median ms", "x tvk", "cpu ms", "x tvk"
            for (i = 1; i <= NR; ++i)
                printf "  %-9s %10.2f %8.2f %10.2f %8.2f\n", name[i], t[i], t[i] / t[1], c[i], c[i] / c[1]
        }'
}

ratio() { # workload command time|cpu: tvk_hex's figure over the command's
    medians "$1" | awk -v c="$2" -v f="$3" '{ v[$1] = f == "cpu" ? $3 : $2 }
        END { printf "%.3f", v["tvk_hex"] / v[c] }'
}

verdict() { # what ratio limit
    if awk -v r="$2" -v l="$3" 'BEGIN { exit !(r <= l) }'; then
        echo "  met:     $1: $2 (at most $3)"
    else
        echo "  NOT MET: $1: $2 (at most $3)"
    fi
}

: > hyperfine.log
measure small small.hex 100
measure big big.hex 10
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
