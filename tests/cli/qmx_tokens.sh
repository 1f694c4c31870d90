# Real text: the identifiers of a megabyte of this tree's C++ sources,
# found by one pattern without alternation (so that grep's longest match
# and ours are the same), counted by qmx and by grep -o -E.
. "$(dirname "$0")/common.bash"

cat "$SRC"/Objects/*.cpp "$SRC"/runtime/*.cpp "$SRC"/parser/*.cpp | head -c 1048576 >source.txt
pattern='[A-Za-z_][A-Za-z0-9_]*'
want=$(LC_ALL=C grep -o -E "$pattern" source.txt | wc -l)
cat >count.um <<UM
import qmx
text = open('source.txt').read()
words = qmx.findall('$pattern', text)
print len(words), len(qmx.compile('$pattern').findall(unicode(text, 'latin-1')))
UM
run "$UM" count.um
expect "identifier count" "$want $want" "$OUT"
expect "no errors" "" "$ERR"
[ "$want" -gt 100000 ] || fail "the sample holds only $want identifiers"

exit $((failures > 0))
