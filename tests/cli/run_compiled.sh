# Scripts that hold compiled code: recognised by their name (.umc, .umo)
# or, for a file named on the command line, by the magic in their first
# bytes; never when read from standard input.
. "$(dirname "$0")/common.bash" "$1"

printf 'import sys\nprint "compiled", __name__, sys.argv[1:]\n' > prog.um
run "$UM" -c 'import prog'
[ -f prog.umc ] || fail "no prog.umc"
run "$UM" prog.umc arg
expect "running a .umc" "0|compiled __main__ ['arg']|" "$RC|$OUT|$ERR"
cp prog.umc disguised.txt
run "$UM" disguised.txt
expect "magic found in a file named otherwise" "0|compiled __main__ []" "$RC|$OUT"
run "$UM" - < prog.umc
expect "standard input is never looked into" 1 "$RC"
expect_lacks "standard input is parsed as source" "compiled" "$OUT"

cp prog.umc prog.umo
run "$UM" prog.umo
expect "a .umo name runs too" "0|compiled __main__ []" "$RC|$OUT"

# A .umc name is compiled code whatever it holds.
printf 'print "source"\n' > fake.umc
run "$UM" fake.umc
expect "bad magic" "1|RuntimeError: Bad magic number in .umc file" "$RC|$(last_line "$ERR")"
head -c 14 prog.umc > short.umc
run "$UM" short.umc
expect "truncated compiled script" "1|EOFError: EOF read where object expected" "$RC|$(last_line "$ERR")"
printf 'm\xf2\r\n\0\0\0\0N' > none.umc
run "$UM" none.umc
expect "not a code object" "1|RuntimeError: Bad code object in .umc file" "$RC|$(last_line "$ERR")"

finish
