#!/usr/bin/env bash
# Builds the interpreter with profile-guided optimisation in build-pgo/
# (or the directory given): an instrumented build first, trained on the
# benchmark programs at small sizes, then the optimised build from the
# profile. Run by hand; the result is build-pgo/umbrix.
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build-pgo}
shared=
for d in "$root/../shared/bench" "$root/../../shared/bench"; do
    [ -f "$d/fib.um" ] && shared=$(cd "$d" && pwd) && break
done
export UMBRIXPATH="$root/lib"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUMBRIX_TESTS=OFF \
    -DUMBRIX_PGO=generate >/dev/null
rm -rf "$dir/pgo-profile"
ninja -C "$dir" umbrix >/dev/null

# A few seconds of each: enough to weigh the branches of the loop.
train() { "$dir/umbrix" "$@" >/dev/null; }
for p in calls:100000 attrs:150000 methods:100000 alloc:50000 sort:20000 strings; do
    train "$root/bench/${p%%:*}.um" ${p#*:}
done
if [ -n "$shared" ]; then
    for p in fib:27 loops:4000 nbody:50000 binarytrees:12 wordfreq:200000; do
        train "$shared/${p%%:*}.um" ${p#*:}
    done
fi

cmake -S "$root" -B "$dir" -DUMBRIX_PGO=use >/dev/null
ninja -C "$dir" umbrix >/dev/null
echo "$dir/umbrix"
