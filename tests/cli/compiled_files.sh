# Compiled files beside sources: written on the first import, used while
# they match, rebuilt when stale or damaged, ".umo" under -O; the -v trace
# of each step. Compiled files found without a source.
. "$(dirname "$0")/common.bash" "$1"

printf 'value = "from source"\n' > mod.um
run "$UM" -v -c 'import mod; print mod.value, mod.__file__'
expect "first import" "from source mod.um" "$OUT"
expect_has "compiled from source" "import mod # from mod.um" "$ERR"
expect_has "written" "# wrote mod.umc" "$ERR"
[ -f mod.umc ] || fail "no mod.umc written"
expect "header magic" "6d f2 0d 0a" "$(od -An -tx1 -N4 mod.umc | sed 's/^ //')"
stamp=$(stat -c %Y mod.um)
expect "header time stamp" "$stamp" "$(od -An -tu4 -j4 -N4 mod.umc | tr -d ' ')"

run "$UM" -v -c 'import mod; print mod.value, mod.__file__'
expect "second import" "from source mod.umc" "$OUT"
expect_has "header matches" "# mod.umc matches mod.um" "$ERR"
expect_has "precompiled trace" "import mod # precompiled from mod.umc" "$ERR"
expect_lacks "nothing written" "# wrote" "$ERR"

# A source with another time stamp: the compiled file is rebuilt.
printf 'value = "changed"\n' > mod.um
touch -d '2001-02-03 04:05:06' mod.um
run "$UM" -v -c 'import mod; print mod.value'
expect "stale compiled file" "changed" "$OUT"
expect_has "bad mtime" "# mod.umc has bad mtime" "$ERR"
expect_has "rebuilt" "# wrote mod.umc" "$ERR"
expect "new time stamp" "$(stat -c %Y mod.um)" "$(od -An -tu4 -j4 -N4 mod.umc | tr -d ' ')"

# Another magic (made with -U) is rebuilt both ways.
run "$UM" -U -v -c 'import mod'
expect_has "-U sees a bad magic" "# mod.umc has bad magic" "$ERR"
expect "-U magic" "6e f2 0d 0a" "$(od -An -tx1 -N4 mod.umc | sed 's/^ //')"
run "$UM" -v -c 'import mod; print mod.value'
expect_has "back without -U" "# mod.umc has bad magic" "$ERR"
expect "value after -U" "changed" "$OUT"

# A matching header over a damaged body: the source is used again.
head -c 20 mod.umc > cut && mv cut mod.umc
run "$UM" -v -c 'import mod; print mod.value'
expect "damaged compiled file" "0|changed" "$RC|$OUT"
expect_has "damaged trace" "# mod.umc is damaged" "$ERR"
expect_has "damaged file rebuilt" "# wrote mod.umc" "$ERR"
run "$UM" -c 'import mod; print mod.value'
expect "rebuilt file reads" "0|changed|" "$RC|$OUT|$ERR"

# Under -O the cache is mod.umo.
run "$UM" -O -v -c 'import mod'
expect_has "-O writes .umo" "# wrote mod.umo" "$ERR"
[ -f mod.umo ] || fail "no mod.umo written"

# -vv shows every candidate file.
run "$UM" -vv -c 'import nothing_here'
expect_has "-vv trying" "# trying nothing_here.so" "$ERR"
expect_has "-vv trying .umc" "# trying nothing_here.umc" "$ERR"

# A compiled file on its own is imported; one with another magic is not.
mkdir only && cp mod.umc only/alone.umc
run "$UM" -v -c 'import sys; sys.path.insert(0, "only"); import alone; print alone.value'
expect "compiled file without source" "changed" "$OUT"
expect_has "precompiled without source" 'import alone # precompiled from only\alone.umc' "$ERR"
printf 'XXXX\0\0\0\0' > only/bad.umc
run "$UM" -c 'import sys; sys.path.insert(0, "only"); import bad'
expect "bad magic without source" 'ImportError: Bad magic number in only\bad.umc' "$(last_line "$ERR")"
head -c 12 only/alone.umc > only/short.umc
run "$UM" -c 'import sys; sys.path.insert(0, "only"); import short'
expect "truncated without source" "EOFError: EOF read where object expected" "$(last_line "$ERR")"
printf 'm\xf2\r\n\0\0\0\0i\1\0\0\0' > only/notcode.umc
run "$UM" -c 'import sys; sys.path.insert(0, "only"); import notcode'
expect "not a code object" 'ImportError: Non-code object in only\notcode.umc' "$(last_line "$ERR")"

# A source whose path fills the path buffer leaves no compiled file.
long=$(printf 'd%.0s' $(seq 1 80))
mkdir -p "$long/$long/$long"
path="$TMP/$long/$long/$long/"
name=$(printf 'm%.0s' $(seq 1 $((256 - ${#path} - 3))))
printf 'x = 1\n' > "$path$name.um"
run "$UM" -c "import imp; print imp.load_source('longone', '$path$name.um').x"
expect "256-character source path" "0|1" "$RC|$OUT"
[ -e "$path$name.umc" ] && fail "a compiled file was written for a 256-character path"

# A directory that cannot be written: the import still works.
if [ "$(id -u)" != 0 ]; then
    mkdir ro && printf 'y = 2\n' > ro/rmod.um && chmod 555 ro
    run "$UM" -v -c 'import sys; sys.path.insert(0, "ro"); import rmod; print rmod.y'
    expect "read-only directory" "2" "$OUT"
    expect_has "can't create" "# can't create ro\\rmod.umc" "$ERR"
    chmod 755 ro
fi

finish
