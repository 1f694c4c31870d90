# -i (and UMBRIXINSPECT): the interactive loop on standard input after the
# program; -E ignores the variable.
. "$(dirname "$0")/common.bash" "$1"

# With -i, standard input counts as interactive even when it is a pipe:
# prompts go to standard error, values are shown.
run_in $'y * 2\nprint x + y\n' "$UM" -i -c 'x = 40; y = 1'
expect "-i after -c: status" 0 "$RC"
expect "-i after -c: output" $'2\n41' "$OUT"
expect_has "-i prompts" ">>> " "$ERR"

printf 'z = 5\n' > prog.um
run_in $'z\n' "$UM" -i prog.um
expect "-i after a file" "5" "$OUT"

# An exception in the program does not stop the interactive part.
run_in $'print "still here"\n' "$UM" -i -c 'raise ValueError("first")'
expect "-i after an error" "still here" "$OUT"
expect_has "-i after an error: traceback" "ValueError: first" "$ERR"
# The status comes from the interactive part.
expect "-i after an error: status" 0 "$RC"

run_in $'print "inspected"\n' env UMBRIXINSPECT=1 "$UM" -c 'pass'
expect "UMBRIXINSPECT without a terminal" "" "$OUT"
run_in $'print "inspected"\n' env UMBRIXINSPECT=1 "$UM" -E -c 'pass'
expect "-E ignores UMBRIXINSPECT" "" "$OUT"

# A program may ask for the interactive part itself.
run_in $'print "asked"\n' "$UM" -i -c 'import os'
expect "-i with a program" "asked" "$OUT"

# Multi-line input and a syntax error at the prompt.
run_in $'def f(a):\n    return a * 3\n\nprint f(2)\nif (:\nprint "after"\n' "$UM" -i -c pass
expect "blocks and syntax errors" $'6\nafter' "$OUT"
expect_has "syntax error at the prompt" "SyntaxError: invalid syntax" "$ERR"
expect_has "continuation prompt" "... " "$ERR"

finish
