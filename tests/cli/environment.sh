# The interpreter's environment variables, and -E ignoring them.
. "$(dirname "$0")/common.bash" "$1"

mkdir extra && printf 'where = "extra"\n' > extra/found_by_path.um
run env UMBRIXPATH="$TMP/extra;$LIB" "$UM" -c 'import found_by_path; print found_by_path.where'
expect "UMBRIXPATH" "0|extra" "$RC|$OUT"
run env UMBRIXPATH="$TMP/extra;$LIB" "$UM" -E -S -c 'import found_by_path'
expect "-E ignores UMBRIXPATH" "ImportError: No module named found_by_path" "$(last_line "$ERR")"

run env UMBRIXVERBOSE=1 "$UM" -c 'import marshal'
expect_has "UMBRIXVERBOSE" "import marshal # builtin" "$ERR"
run env UMBRIXVERBOSE=0 "$UM" -c 'import marshal'
expect_has "UMBRIXVERBOSE=0 still counts" "import marshal # builtin" "$ERR"
run env UMBRIXVERBOSE= "$UM" -c 'import marshal'
expect "an empty UMBRIXVERBOSE" "" "$ERR"
run env UMBRIXVERBOSE=1 "$UM" -E -c 'import marshal'
expect "-E ignores UMBRIXVERBOSE" "" "$ERR"
# The variable raises the level, never lowers it.
run env UMBRIXVERBOSE=1 "$UM" -vv -c 'import nothing_at_all'
expect_has "-vv with UMBRIXVERBOSE=1" "# trying nothing_at_all.um" "$ERR"
run env UMBRIXVERBOSE=2 "$UM" -c 'import nothing_at_all'
expect_has "UMBRIXVERBOSE=2" "# trying nothing_at_all.um" "$ERR"

doc='def f():
    "doc"
print __debug__, f.__doc__'
run env UMBRIXOPTIMIZE=2 "$UM" -c "$doc"
expect "UMBRIXOPTIMIZE=2" "False None" "$OUT"
run env UMBRIXOPTIMIZE=2 "$UM" -E -c "$doc"
expect "-E ignores UMBRIXOPTIMIZE" "True doc" "$OUT"

# The start-up file runs before the interactive loop only.
printf 'print "startup ran"\nstarted = 1\n' > startup.um
run_in $'print started\n' env UMBRIXSTARTUP="$TMP/startup.um" "$UM" -i
expect "UMBRIXSTARTUP" $'startup ran\n1' "$OUT"
run_in $'print 2\n' env UMBRIXSTARTUP="$TMP/startup.um" "$UM" -i -E
expect "-E ignores UMBRIXSTARTUP" "2" "$OUT"
run_in 'print 3' env UMBRIXSTARTUP="$TMP/startup.um" "$UM" -i -c 'print "command"'
expect "no start-up file with a command" $'command\n3' "$OUT"
run_in $'print 4\n' env UMBRIXSTARTUP="$TMP/missing.um" "$UM" -i
expect "a missing start-up file is skipped" "0|4" "$RC|$OUT"
expect_lacks "a missing start-up file: no message" "missing" "$ERR"

# A site module that fails is reported, and start-up goes on.
q="'"
mkdir broken && printf 'raise ImportError("no site today")\n' > broken/site.um
run env UMBRIXPATH="$TMP/broken;$LIB" "$UM" -c 'print "started"'
expect "failing site" "0|started|${q}import site${q} failed; use -v for traceback" "$RC|$OUT|$ERR"
run env UMBRIXPATH="$TMP/broken;$LIB" "$UM" -v -c 'print "started"'
expect_has "failing site with -v" "${q}import site${q} failed; traceback:" "$ERR"
expect_has "failing site traceback" "ImportError: no site today" "$ERR"
run env UMBRIXPATH="$TMP/broken;$LIB" "$UM" -S -c 'print "started"'
expect "-S skips site" "0|started|" "$RC|$OUT|$ERR"

finish
