#!/usr/bin/env bash
# Runs each benchmark program and its Lua twin side by side, a few rounds
# with the two interleaved, checks that both print the same line, and
# prints the median CPU time (user + system) of each and their ratio.
#
#   bench/compare.sh [-r ROUNDS] [-u UMBRIX] [-b BEFORE] [-s SHARED_DIR] [NAME ...]
#
# With -b, a second interpreter (an earlier build, say) runs in the same
# rounds, interleaved with the other two, and gets columns of its own.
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
before=
while getopts "r:u:b:s:" opt; do
    case $opt in
    r) rounds=$OPTARG ;;
    u) umbrix=$OPTARG ;;
    b) before=$OPTARG ;;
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
[ -z "$before" ] || [ -x "$before" ] || { echo "compare.sh: no interpreter at $before" >&2; exit 2; }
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
        if [ -n "$before" ]; then
            cpu_time "$tmp/$n.before.out" "$before" "$d/$n.um" >>"$tmp/$n.before.t"
        fi
        cpu_time "$tmp/$n.um.out" "$umbrix" "$d/$n.um" >>"$tmp/$n.um.t"
        cpu_time "$tmp/$n.lua.out" lua5.4 "$d/$n.lua" >>"$tmp/$n.lua.t"
        for out in "$tmp/$n.um.out" ${before:+"$tmp/$n.before.out"}; do
            if ! cmp -s "$out" "$tmp/$n.lua.out"; then
                echo "compare.sh: $n: the outputs differ:" >&2
                cat "$out" "$tmp/$n.lua.out" >&2
                exit 1
            fi
        done
    done
done

# One row per program; with -b the earlier build's time and ratio come
# first.
ratio() { awk -v u="$1" -v l="$2" 'BEGIN { printf "%.2f", (l > 0 ? u / l : 0) }'; }
if [ -n "$before" ]; then
    printf '| %-12s | %8s | %8s | %8s | %12s | %11s |\n' program before after lua5.4 "before / Lua" "after / Lua"
    printf '|%s|%s|%s|%s|%s|%s|\n' -------------- ---------- ---------- ---------- -------------- -------------
else
    printf '| %-12s | %8s | %8s | %6s |\n' program Umbrix lua5.4 ratio
    printf '|%s|%s|%s|%s|\n' -------------- ---------- ---------- --------
fi
for n in "${names[@]}"; do
    if grep -q FAIL "$tmp/$n.um.t" "$tmp/$n.lua.t" ${before:+"$tmp/$n.before.t"}; then
        printf '| %-12s | failed |\n' "$n"
        continue
    fi
    u=$(median <"$tmp/$n.um.t")
    l=$(median <"$tmp/$n.lua.t")
    r=$(ratio "$u" "$l")
    if [ -n "$before" ]; then
        b=$(median <"$tmp/$n.before.t")
        rb=$(ratio "$b" "$l")
        printf '| %-12s | %7.2fs | %7.2fs | %7.2fs | %12s | %11s |\n' "$n" "$b" "$u" "$l" "$rb" "$r"
        is_shared "$n" && echo "$rb" >>"$tmp/shared.before.ratios"
    else
        printf '| %-12s | %7.2fs | %7.2fs | %6s |\n' "$n" "$u" "$l" "$r"
    fi
    is_shared "$n" && echo "$r" >>"$tmp/shared.ratios"
done
geomean() { awk '{ s += log($1); k++ } END { printf "%.2f (%d programs)", exp(s / k), k }' "$1"; }
if [ -s "$tmp/shared.ratios" ]; then
    if [ -n "$before" ]; then
        echo "geometric mean of the shared programs: before $(geomean "$tmp/shared.before.ratios"), after $(geomean "$tmp/shared.ratios")"
    else
        echo "geometric mean of the shared programs: $(geomean "$tmp/shared.ratios")"
    fi
fi
