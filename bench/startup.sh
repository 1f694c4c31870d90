#!/usr/bin/env bash
# Start-up cost: `umbrix -S -c pass` and `umbrix -c pass` against Lua's
# empty run, as instructions executed (callgrind: repeatable whatever else
# the machine does) and as wall time (hyperfine, when installed).
#   bench/startup.sh [UMBRIX-BINARY]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
um=${1:-$root/build/umbrix}
export UMBRIXPATH=$root/lib
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}
printf '%-24s %s\n' "run" "instructions"
printf '%-24s %s\n' "umbrix -S -c pass" "$(count "$um" -S -c pass)"
printf '%-24s %s\n' "umbrix -c pass" "$(count "$um" -c pass)"
printf '%-24s %s\n' "lua5.4 -e ''" "$(count lua5.4 -e '')"
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N -w 20 -r 300 "$um -S -c pass" "$um -c pass" "lua5.4 -e ''"
fi
