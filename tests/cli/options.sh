# The options and the arguments that reach sys.argv.
. "$(dirname "$0")/common.bash" "$1"

# -c ends the options: what follows is the program's.
run "$UM" -c 'import sys; print sys.argv' a -b --c
expect "-c arguments" "['-c', 'a', '-b', '--c']" "$OUT"
run "$UM" -c 'import sys; print sys.argv' -h
expect "-c then -h" "0|['-c', '-h']" "$RC|$OUT"
run "$UM" -h -c 'print 1'
expect "-h first" 0 "$RC"
expect_has "help text" "-c cmd : program passed in as string (terminates option list)" "$OUT"
expect_has "help text, environment part" "UMBRIXPATH   : ';'-separated list of directories prefixed to the" "$OUT"
expect "help is the first line" "usage: $UM [option] ... [-c cmd | -m mod | file | -] [arg] ..." "$(printf '%s\n' "$OUT" | head -n 1)"
run "$UM" -V no_such_file.um
expect "-V whatever follows" "0|Umbrix 2.4.1|" "$RC|$ERR|$OUT"
run "$UM" -V -z
expect "a usage error wins over -V" 2 "$RC"

# "--" ends the options, so -c is then a file name.
run "$UM" -- -c pass
expect "-- then -c" "2|$UM: can't open file '-c': [Errno 22] No such file or directory" "$RC|$ERR"

# "-" reads the program from standard input.
run_in 'import sys; print sys.argv' "$UM" - a b
expect "lone -" "['-', 'a', 'b']" "$OUT"
run_in 'import sys; print sys.argv, repr(sys.path[0])' "$UM"
expect "no arguments" "[''] ''" "$OUT"

# A script's directory comes first in sys.path; a relative name works with
# either separator.
mkdir -p sub
printf 'import sys\nprint sys.argv[0], sys.path[0]\n' > sub/s.um
run "$UM" sub/s.um
expect "script path /" "sub/s.um sub" "$OUT"
run "$UM" 'sub\s.um'
expect "script path \\" 'sub\s.um sub' "$OUT"

# -x skips the first line and keeps the line numbers.
printf 'this line is not source\nprint "second"\nraise ValueError(3)\n' > x.um
run "$UM" -x x.um
expect "-x output" "1|second" "$RC|$OUT"
expect_has "-x line numbers" 'line 3, in ?' "$ERR"
printf 'only a first line' > one.um
run "$UM" -x one.um
expect "-x with a single line" "0||" "$RC|$OUT|$ERR"

run "$UM" -W error -W ignore::DeprecationWarning -c 'import sys; print sys.warnoptions'
expect "-W in order" "['error', 'ignore::DeprecationWarning']" "$OUT"

run "$UM" -O -c 'import imp; print __debug__, imp.get_suffixes()[3]'
expect "-O" "False ('.umo', 'rb', 2)" "$OUT"
run "$UM" -OO -c 'def f():
    "doc"
print __debug__, f.__doc__'
expect "-OO drops documentation" "False None" "$OUT"
run "$UM" -Qnew -c 'print 1 / 2'
expect "-Qnew" "0.5" "$OUT"
run "$UM" -Qold -c 'print 1 / 2'
expect "-Qold" "0" "$OUT"
run "$UM" -U -c 'import imp; print type("s").__name__, repr(imp.get_magic())'
expect "-U" "unicode 'n\\xf2\\r\\n'" "$OUT"
run "$UM" -S -c 'import sys; print "site" in sys.modules'
expect "-S" "False" "$OUT"
run "$UM" -c 'import sys; print "site" in sys.modules'
expect "site is imported" "True" "$OUT"
run "$UM" -d -t -c 'print "accepted"'
expect "-d and -t" "0|accepted" "$RC|$OUT"

# -u: standard output is not held back behind standard error.
order='import sys
sys.stdout.write("out1\n")
sys.stderr.write("err\n")
sys.stdout.write("out2\n")'
expect "-u order" $'out1\nerr\nout2' "$(merged "$UM" -u -c "$order")"
expect "UMBRIXUNBUFFERED order" $'out1\nerr\nout2' "$(UMBRIXUNBUFFERED=1 merged "$UM" -c "$order")"
expect "buffered order" $'err\nout1\nout2' "$(merged "$UM" -c "$order")"

finish
