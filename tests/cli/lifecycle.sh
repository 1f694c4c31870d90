# Start-up and finalisation as the command line sees them: the banner under
# -v, sys.exitfunc at the end, the clean-up traces.
. "$(dirname "$0")/common.bash" "$1"

run "$UM" -v -c 'print "ran"'
expect_has "banner under -v" "Umbrix 2.4.1 (#11, Apr 29 2005, 04:00:00) " "$ERR"
expect_has "banner platform" "on ms-dos7" "$ERR"
expect_has "module clean-up" "# cleanup[1] site" "$ERR"
expect_has "sys last" "# cleanup sys" "$ERR"
expect_has "integers reported" "# cleanup ints" "$ERR"
run "$UM" -S -v -c 'pass'
expect_lacks "no second banner line under -S" 'Type "help"' "$ERR"

run "$UM" -c 'import sys
def bye():
    print "exit function ran"
sys.exitfunc = bye
print "main done"'
expect "exit function" $'0|main done\nexit function ran|' "$RC|$OUT|$ERR"
run "$UM" -c 'import sys
def bye():
    raise ValueError("at exit")
sys.exitfunc = bye
raise SystemExit(4)'
expect "failing exit function: status unchanged" 4 "$RC"
expect "failing exit function: report" "Error in sys.exitfunc:" "$(printf '%s\n' "$ERR" | head -n 1)"
expect "failing exit function: its error" "ValueError: at exit" "$(last_line "$ERR")"
run "$UM" -c 'import sys
def bye():
    raise SystemExit(3)
sys.exitfunc = bye'
expect "exit function raising SystemExit" "3|" "$RC|$ERR"

finish
