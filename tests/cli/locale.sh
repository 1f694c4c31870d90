# _locale in a Latin-1 locale built for the test (the host has only C and
# C.utf8): accented letters reach a stand-in string module, and the
# conventions and collation are the locale's.
. "$(dirname "$0")/common.bash" "$1"

mkdir -p "$TMP/locales"
if ! localedef -i de_DE -f ISO-8859-1 "$TMP/locales/de_DE.ISO-8859-1" > /dev/null 2>&1; then
    fail "localedef could not build de_DE.ISO-8859-1"
    finish
fi
cat > latin1.um <<'UM'
import _locale as L, sys, imp
string = imp.new_module('string')
sys.modules['string'] = string
print L.setlocale(L.LC_ALL, 'de_DE.ISO-8859-1')
print len(string.letters), len(string.uppercase), len(string.lowercase)
print repr(string.letters[52:60]), repr(string.letters[-3:])
print '\xe9' in string.lowercase, '\xc9' in string.uppercase, '\xd7' in string.letters, '\xdf' in string.lowercase
print L.strcoll('\xe4', 'b') < 0, L.strcoll('a', 'B') < 0
conv = L.localeconv()
print conv['decimal_point'], conv['thousands_sep'], conv['grouping'], conv['int_curr_symbol']
print L.setlocale(L.LC_CTYPE, 'C'), len(string.letters)
UM
run env LOCPATH="$TMP/locales" "$UM" latin1.um
expect "Latin-1 locale" "de_DE.ISO-8859-1
117 56 61
'\\xaa\\xb5\\xba\\xc0\\xc1\\xc2\\xc3\\xc4' '\\xfd\\xfe\\xff'
True True False True
True True
, . [3, 3, 0] EUR 
C 52" "$OUT"
expect "Latin-1 locale: standard error" "" "$ERR"

finish
