# Exit statuses: 0, 1 for an uncaught exception, 2 for usage errors and an
# unopenable script, and the value a SystemExit carries.
. "$(dirname "$0")/common.bash" "$1"

run "$UM" -c 'print "fine"'
expect "normal run" "0|fine|" "$RC|$OUT|$ERR"

run "$UM" -c 'x = 1
raise KeyError("k")'
expect "uncaught exception status" 1 "$RC"
expect "uncaught exception last line" "KeyError: 'k'" "$(last_line "$ERR")"
expect_has "traceback header" "Traceback (most recent call last):" "$ERR"
expect_has "traceback entry" '  File "<string>", line 2, in ?' "$ERR"

usage='usage: '"$UM"' [option] ... [-c cmd | -m mod | file | -] [arg] ...
Try `umbrix -h'"'"' for more information.'
run "$UM" -z
expect "unknown option" "2|Unknown option: -z
$usage" "$RC|$ERR"
run "$UM" -c
expect "missing option argument" "2|Argument expected for the -c option
$usage" "$RC|$ERR"
run "$UM" -X
expect "-X is refused" "2|$usage" "$RC|$ERR"
run "$UM" -Qsometimes -c pass
expect "bad -Q" "2|-Q option should be \`-Qold', \`-Qwarn', \`-Qwarnall', or \`-Qnew' only
$usage" "$RC|$ERR"

run "$UM" no_such_script.um
expect "unopenable script" "2|$UM: can't open file 'no_such_script.um': [Errno 22] No such file or directory" "$RC|$ERR"

run "$UM" -m no_such_module_here
expect "-m of a missing module" "2|$UM: module no_such_module_here not found" "$RC|$ERR"

# The SystemExit value: None and no value exit 0, an int is the status,
# anything else is printed and exits 1 (a long is not an int).
while IFS='|' read -r code status message; do
    run "$UM" -c "$code"
    expect "$code: status" "$status" "$RC"
    expect "$code: standard error" "$message" "$ERR"
done <<'CASES'
raise SystemExit|0|
raise SystemExit(None)|0|
raise SystemExit(3)|3|
import sys; sys.exit(4)|4|
import sys; sys.exit()|0|
raise SystemExit("goodbye")|1|goodbye
raise SystemExit(3L)|1|3
import sys; sys.exit((1, 2))|1|(1, 2)
CASES

run "$UM" -c 'import sys
class Quit(SystemExit):
    pass
e = Quit()
e.code = None
raise e'
expect "instance code None" "0|" "$RC|$ERR"
run "$UM" -c 'e = SystemExit(); e.code = 7; raise e'
expect "instance code 7" "7|" "$RC|$ERR"

# Output printed before the exit is not lost.
run "$UM" -c 'import sys
print "before",
sys.exit(5)'
expect "pending print line" "5|before" "$RC|$OUT"

finish
