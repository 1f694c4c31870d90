#!/usr/bin/env bash
# Runs module_calls.um for every built-in module (or the ones named) under
# the sanitizer build, twelve at a time, and shared_objects.um once; prints
# the modules whose run failed, with the last call of each.
#
#   fuzz/calls/run.sh [MODULE ...]
#
# SEED (default 12345) seeds the random argument tuples; OUT names the
# folder of the logs.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
umbrix=$root/build-asan/umbrix
out=${OUT:-/tmp/umbrix-calls}
rm -rf "$out" && mkdir -p "$out"
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0
if [ $# -eq 0 ]; then
    set -- $("$umbrix" -c "import sys
print ' '.join([m for m in sys.builtin_module_names if m not in ('sys', '__main__', 'exceptions')])" 2>/dev/null)
fi
one() {
    mkdir -p "$out/$1" && cd "$out/$1" || return
    timeout 600 "$umbrix" "$root/fuzz/calls/module_calls.um" "$1" "$out/$1.log" "${SEED:-12345}" \
        < /dev/null > /dev/null 2> "$out/$1.err"
    local rc=$?
    if [ $rc -ne 0 ] || grep -q -E 'ERROR: AddressSanitizer|runtime error:' "$out/$1.err"; then
        echo "FAILED $1 (status $rc): $(tail -1 "$out/$1.log")"
    fi
}
export -f one
export root umbrix out
printf '%s\n' "$@" | xargs -P 12 -I{} bash -c 'one {}'
mkdir -p "$out/shared" && cd "$out/shared" &&
    timeout 600 "$umbrix" "$root/fuzz/calls/shared_objects.um" > "$out/shared.log" 2>&1 ||
    echo "FAILED shared_objects.um: see $out/shared.log"
echo "logs in $out"
