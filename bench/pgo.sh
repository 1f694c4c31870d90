#!/usr/bin/env bash
# Trains the profile of a profile-guided build again from the current
# sources and rebuilds the interpreter with it. A rebuild after an edit
# keeps the old profile, and the functions that changed lose theirs
# (cmake/UmPgo.cmake); run this before measuring after such edits, the
# evaluation loop's above all. The build directory (build/ by default)
# must be a profile-guided one (UMBRIX_PGO=ON, the default of a release
# build); one that does not exist yet is configured so.
#   bench/pgo.sh [BUILD-DIR]
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build}
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUMBRIX_PGO=ON >/dev/null
fi
pgo=$(sed -n 's/^UMBRIX_PGO:[A-Z]*=//p' "$dir/CMakeCache.txt")
case $pgo in
ON | on | On | 1 | TRUE | true | YES | yes) ;;
*)
    echo "pgo.sh: $dir is not a profile-guided build (UMBRIX_PGO=$pgo);" \
        "configure it with -DUMBRIX_PGO=ON" >&2
    exit 2
    ;;
esac
profile=$(sed -n 's/^UMBRIX_PGO_DIR:[A-Z]*=//p' "$dir/CMakeCache.txt")
# Without its stamp the profile is trained again, and every object that
# uses it is compiled again.
rm -f "$profile/trained.stamp"
ninja -C "$dir" umbrix >/dev/null
echo "$dir/umbrix"
