# Every source file of the script library and of the script tests: the
# parser module's tree compiles to the same code as compile() makes, and
# the tree comes back equal from its tuple form and from its list form
# with line numbers.
. "$(dirname "$0")/common.bash" "$1"

find "$SRC/lib" "$SRC/tests/scripts" -name '*.um' | sort > files.txt
cat > roundtrip.um <<'UM'
import parser
def same_code(a, b):
    if (a.co_code, a.co_names, a.co_varnames, a.co_lnotab, a.co_firstlineno) != \
       (b.co_code, b.co_names, b.co_varnames, b.co_lnotab, b.co_firstlineno):
        return 0
    if len(a.co_consts) != len(b.co_consts):
        return 0
    for x, y in zip(a.co_consts, b.co_consts):
        if type(x) is type(a):
            if not same_code(x, y):
                return 0
        elif type(x) is not type(y) or x != y:
            return 0
    return 1
checked = 0
bad = []
for name in open('files.txt').read().split():
    src = open(name).read()
    try:
        want = compile(src, name, 'exec')
    except (SyntaxError, UnicodeError, ValueError):
        continue   # files that test compile errors
    st = parser.suite(src)
    if not same_code(parser.compilest(st, name), want):
        bad.append(('compile', name))
    if parser.sequence2st(parser.st2tuple(st)) != st or parser.sequence2st(st.tolist(1)) != st:
        bad.append(('rebuild', name))
    checked += 1
print checked > 150, bad
UM
run "$UM" roundtrip.um
expect "trees of every file" "0|True []|" "$RC|$OUT|$ERR"
finish
