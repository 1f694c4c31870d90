#!/usr/bin/env bash
# Trains the profile of a profile-guided build (run by the build, see
# cmake/UmPgo.cmake): builds the instrumented interpreter in TRAIN-DIR,
# runs every program of tools/pgo/train/ with it, and leaves the profile
# in PROFILE-DIR with the stamp trained.stamp. The output goes to
# TRAIN-DIR/train.log, shown when a step fails.
#   tools/pgo/train.sh SOURCE-DIR TRAIN-DIR PROFILE-DIR [CMAKE-ARGS...]
set -u
src=$1 train=$2 profile=$3
shift 3
log=$train/train.log
mkdir -p "$train"
: >"$log"

failed() {
    echo "pgo training: $1 failed; its log ($log):" >&2
    cat "$log" >&2
    exit 1
}

# A profile is the sum of the runs that wrote it: a new one starts empty.
rm -rf "$profile"
mkdir -p "$profile"
cmake -S "$src" -B "$train" -G Ninja -DUMBRIX_TESTS=OFF -DUMBRIX_PGO=generate \
    -DUMBRIX_PGO_DIR="$profile" "$@" >>"$log" 2>&1 || failed "configuring the instrumented build"
ninja -C "$train" -l "$(nproc 2>/dev/null || echo 4)" umbrix >>"$log" 2>&1 ||
    failed "building the instrumented interpreter"
export UMBRIXPATH=$src/lib
for program in "$src"/tools/pgo/train/*.um; do
    echo "== $program" >>"$log"
    (cd "$train" && ./umbrix "$program") >>"$log" 2>&1 || failed "training program $program"
done
touch "$profile/trained.stamp"
