# The training programs of the profile-guided build (tools/pgo/train/):
# the build fails when one of them does, so each must run clean, and its
# own checks (round trips, sorted results) must hold.
. "$(dirname "$0")/common.bash" "$1"

count=0
for program in "$SRC"/tools/pgo/train/*.um; do
    name=$(basename "$program" .um)
    run "$UM" "$program"
    expect "$name runs clean" "0||" "$RC|$ERR|"
    case $OUT in
    "$name: "*) ;;
    *) fail "$name prints its result line, not: $OUT" ;;
    esac
    count=$((count + 1))
done
[ $count -ge 8 ] || fail "only $count training programs"

finish
