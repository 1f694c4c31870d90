# -m runs a library module as the script, found along the search path.
. "$(dirname "$0")/common.bash" "$1"

mkdir -p lib/pkg
printf 'import sys\nprint __name__, sys.argv\n' > lib/runme.um
printf '' > lib/pkg/__init__.um
printf 'raise SystemExit(6)\n' > lib/exits.um
printf 'not a library\n' > lib/ext.so
export UMBRIXPATH="$TMP/lib;$LIB"

run "$UM" -m runme one two
expect "-m runs the module as __main__" "0|__main__ ['$TMP/lib\\\\runme.um', 'one', 'two']|" "$RC|$OUT|$ERR"
run "$UM" -m exits
expect "-m status" 6 "$RC"
run "$UM" -m pkg
expect "-m of a package" "2|$UM: module pkg has no associated file" "$RC|$ERR"
run "$UM" -m sys
expect "-m of a built-in module" "2|$UM: module sys has no associated file" "$RC|$ERR"
run "$UM" -m ext
expect "-m of an extension file" "2|$UM: module ext not usable as script
  ($TMP/lib\\ext.so)" "$RC|$ERR"
run "$UM" -m nowhere_to_be_found
expect "-m of a missing module" "2|$UM: module nowhere_to_be_found not found" "$RC|$ERR"
# -m ends the options too.
run "$UM" -m runme -v
expect "-m then an option" "__main__ ['$TMP/lib\\\\runme.um', '-v']" "$OUT"

finish
