#!/usr/bin/env bash
# Counts the machine instructions each benchmark program executes, under
# callgrind (the count does not depend on the load of the machine), at a
# tenth of the default size so that the runs take seconds, not minutes.
#
#   bench/instructions.sh [-u UMBRIX] [-s SHARED_DIR] [NAME ...]
#
# Prints one line per program: name, size, instructions (in millions).
# The programs run in parallel, at low priority.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
umbrix=$root/build/umbrix
shared=
while getopts "u:s:" opt; do
    case $opt in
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
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 2; }
export UMBRIXPATH="$root/lib"

# A tenth of each default size (fib: two less, about a tenth of the calls).
declare -A size=([fib]=32 [loops]=8000 [nbody]=100000 [binarytrees]=12 [wordfreq]=500000
                 [calls]=200000 [attrs]=300000 [methods]=200000 [alloc]=100000 [sort]=10000 [mixed]=6000)
names=("$@")
[ ${#names[@]} = 0 ] && names=(fib loops nbody binarytrees wordfreq calls attrs methods alloc sort mixed)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in "${names[@]}"; do
    case $n in
    fib | loops | nbody | binarytrees | wordfreq) f=$shared/$n.um ;;
    *) f=$root/bench/$n.um ;;
    esac
    nice valgrind --tool=callgrind --callgrind-out-file=/dev/null "$umbrix" "$f" "${size[$n]}" \
        >/dev/null 2>"$tmp/$n.log" &
done
wait
for n in "${names[@]}"; do
    ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/$n.log")
    printf '%-12s %8s %10.1f M\n' "$n" "${size[$n]}" "$(awk -v i="${ir:-0}" 'BEGIN { print i / 1e6 }')"
done
