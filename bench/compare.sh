#!/usr/bin/env bash
# Runs each benchmark program and its Lua twin side by side, a few rounds
# with the two interleaved, checks that both print the same line, and
# prints the median CPU time (user + system) of each and their ratio.
#
#   bench/compare.sh [-r ROUNDS] [-u UMBRIX] [-s SHARED_DIR] [NAME ...]
#
# NAME picks programs (default: the five shared ones, then bench/'s own).
# The shared programs are looked for in ../shared/bench above the checkout
# (or its parent), or in the directory given with -s. The geometric mean is
# over the shared programs that ran. Run by hand on a quiet machine.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=3
umbrix=$root/build/umbrix
shared=
while getopts "r:u:s:" opt; do
    case $opt in
    r) rounds=$OPTARG ;;
    u) umbrix=$OPTARG ;;
    s) shared=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))

if [ -z "$shared" ]; then
    for d in "$root/../shared/bench" "$root/../../shared/bench"; do
        [ -f "$d/fib.um" ] && shared=$(cd "$d" && pwd) && break
    done
fi
shared_names=(fib loops nbody binarytrees wordfreq)
own_names=(calls attrs methods alloc sort mixed)
names=("$@")
[ ${#names[@]} = 0 ] && names=("${shared_names[@]}" "${own_names[@]}")

command -v lua5.4 >/dev/null || { echo "compare.sh: lua5.4 is not installed" >&2; exit 2; }
[ -x "$umbrix" ] || { echo "compare.sh: no interpreter at $umbrix" >&2; exit 2; }
export UMBRIXPATH="$root/lib"

is_shared() {
    local n
    for n in "${shared_names[@]}"; do [ "$n" = "$1" ] && return 0; done
    return 1
}

dir_of() {
    if is_shared "$1"; then echo "$shared"; else echo "$root/bench"; fi
}

# CPU seconds of one run; the output line goes to the file named second.
cpu_time() {
    local out=$1; shift
    local TIMEFORMAT='%3U %3S'
    local t
    t=$( { time "$@" >"$out" 2>/dev/null; } 2>&1 ) || { echo "FAIL"; return; }
    echo "$t" | awk '{ printf "%.3f\n", $1 + $2 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in "${names[@]}"; do
    d=$(dir_of "$n")
    if [ -z "$d" ] || [ ! -f "$d/$n.um" ] || [ ! -f "$d/$n.lua" ]; then
        echo "compare.sh: no $n.um with a $n.lua twin" >&2
        exit 2
    fi
done

for ((r = 1; r <= rounds; r++)); do
    for n in "${names[@]}"; do
        d=$(dir_of "$n")
        cpu_time "$tmp/$n.um.out" "$umbrix" "$d/$n.um" >>"$tmp/$n.um.t"
        cpu_time "$tmp/$n.lua.out" lua5.4 "$d/$n.lua" >>"$tmp/$n.lua.t"
        if ! cmp -s "$tmp/$n.um.out" "$tmp/$n.lua.out"; then
            echo "compare.sh: $n: the outputs differ:" >&2
            cat "$tmp/$n.um.out" "$tmp/$n.lua.out" >&2
            exit 1
        fi
    done
done

printf '| %-12s | %8s | %8s | %6s |\n' program Umbrix lua5.4 ratio
printf '|%s|%s|%s|%s|\n' -------------- ---------- ---------- --------
for n in "${names[@]}"; do
    if grep -q FAIL "$tmp/$n.um.t" "$tmp/$n.lua.t"; then
        printf '| %-12s | %8s | %8s | %6s |\n' "$n" - - failed
        continue
    fi
    u=$(median <"$tmp/$n.um.t")
    l=$(median <"$tmp/$n.lua.t")
    ratio=$(awk -v u="$u" -v l="$l" 'BEGIN { printf "%.2f", (l > 0 ? u / l : 0) }')
    printf '| %-12s | %7.2fs | %7.2fs | %6s |\n' "$n" "$u" "$l" "$ratio"
    is_shared "$n" && echo "$ratio" >>"$tmp/shared.ratios"
done
if [ -s "$tmp/shared.ratios" ]; then
    awk '{ s += log($1); k++ } END { printf "geometric mean of the shared programs (%d): %.2f\n", k, exp(s / k) }' \
        "$tmp/shared.ratios"
fi
