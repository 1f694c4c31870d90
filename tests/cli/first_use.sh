# What a new user meets first: the script library found from wherever the
# program is started, a directory given as the script, the names of os, the
# licence text, and the built-in modules the README promises.
. "$(dirname "$0")/common.bash" "$1"

# A tree like a checkout: the program one level below the library. The
# library is found from the program's real location, with no UMBRIXPATH.
mkdir -p tree/build elsewhere
cp "$UM" tree/build/umbrix
ln -s "$LIB" tree/lib
ln -s "$TMP/tree/build/umbrix" elsewhere/um
ask='import os, sys; print os.__file__.startswith(sys.prefix), sys.prefix, sys.executable'
want="True $TMP/tree $TMP/tree/build/umbrix"
run env -u UMBRIXPATH "$TMP/tree/build/umbrix" -c "$ask"
expect "started by its full name" "0|$want|" "$RC|$OUT|$ERR"
run env -u UMBRIXPATH bash -c "cd / && '$TMP/tree/build/umbrix' -c '$ask'"
expect "started from /" "0|$want|" "$RC|$OUT|$ERR"
run env -u UMBRIXPATH bash -c "cd '$TMP/tree/build' && ./umbrix -c '$ask'"
expect "started as ./umbrix from its directory" "0|$want|" "$RC|$OUT|$ERR"
run env -u UMBRIXPATH bash -c "cd '$TMP/elsewhere' && ./um -c '$ask'"
expect "started through a symbolic link" "0|$want|" "$RC|$OUT|$ERR"
run env -u UMBRIXPATH PATH="$TMP/elsewhere:$PATH" um -c "$ask"
expect "a link found on PATH" "0|$want|" "$RC|$OUT|$ERR"

# A directory is no script: the error of a file that cannot be opened.
mkdir adir
run "$UM" adir
expect "a directory as the script" "2|$UM: can't open file 'adir': [Errno 16] Is a directory" "$RC|$ERR"
run "$UM" missing.um
expect "a missing script" "2|$UM: can't open file 'missing.um': [Errno 22] No such file or directory" "$RC|$ERR"

# os holds the names it means to, no leftover of building __all__.
run "$UM" -c 'import os; print [n for n in dir(os) if len(n) == 1], "n" in os.__all__'
expect "dir(os)" "[] False" "$OUT"

# The licence text names what is there.
run "$UM" -c 'print license'
expect_has "license" "no licence text of its own" "$OUT"
expect_has "license names the Unicode licence" "data/unicode-3.2.0/LICENSE" "$OUT"
[ -f "$SRC/data/unicode-3.2.0/LICENSE" ] || fail "the file license names is missing"
expect_lacks "license" "the LICENSE file of the distribution" "$OUT"

# The README: the built-in modules are the manifest's lines with sources.
manifest=$(awk '!/^#/ && NF >= 2 {print $1}' "$SRC/Modules/modules.list" | sort | tr '\n' ' ')
run "$UM" -c 'import sys; print " ".join(sorted(sys.builtin_module_names))'
expect "built-in modules as README says" "${manifest% }" "$OUT"
run "$UM" -c 'import signal'
if awk '!/^#/ && $1 == "signal" && NF >= 2' "$SRC/Modules/modules.list" | grep -q .; then
    expect "signal is built in" "0" "$RC"
else
    expect "signal is not built in yet" "ImportError: No module named signal" "$(last_line "$ERR")"
fi

finish
