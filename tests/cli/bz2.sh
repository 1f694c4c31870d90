# bz2 against the bzip2 tool: files written by BZ2File decompress with
# `bzip2 -d`, and files the tool writes (one stream or several) read back
# through BZ2File in both newline modes; damaged files fail cleanly.
. "$(dirname "$0")/common.bash" "$1"

# Several megabytes of text with lines longer than any buffer, in both
# line-ending conventions, and binary noise.
cat > make.um <<'PY'
import sys
parts = []
x = 12345
for i in range(20000):
    x = (x * 1103515245 + 12345) & 0x7fffffff
    n = x % 200
    if i % 997 == 0:
        n = 20000 + x % 30000
    parts.append(('word%d ' % x) * (n // 10 + 1) + ['\n', '\r\n'][i % 3 == 0])
open(sys.argv[1], 'wb').write(''.join(parts))
PY
run "$UM" make.um text
expect "make status" 0 "$RC"
head -c 1000000 /dev/urandom > noise

cat > write.um <<'PY'
import sys, bz2
data = open(sys.argv[1], 'rb').read()
f = bz2.BZ2File(sys.argv[2], 'w', compresslevel=int(sys.argv[3]))
for i in range(0, len(data), 1000003):
    f.write(data[i:i + 1000003])
f.close()
PY
for src in text noise; do
    run "$UM" write.um "$src" "$src.bz2" 9
    expect "write $src" 0 "$RC"
    bzip2 -dc "$src.bz2" > "$src.back" || fail "bzip2 -d refused $src.bz2"
    cmp -s "$src" "$src.back" || fail "bzip2 -d of $src.bz2 differs"
done

# Dropped without close: the stream is finished when the object goes.
cat > drop.um <<'PY'
import sys, bz2
f = bz2.BZ2File(sys.argv[1], 'w')
f.write(open('text', 'rb').read())
del f
PY
run "$UM" drop.um dropped.bz2
expect "drop status" 0 "$RC"
bzip2 -tq dropped.bz2 || fail "a dropped BZ2File left an incomplete stream"
bzip2 -dc dropped.bz2 | cmp -s - text || fail "the dropped file's data differs"

# Files from the tool, read every way; a file of several streams reads
# through all of them, as bzip2 -d does.
bzip2 -kc text > tool.bz2
bzip2 -kc -1 text > part1.bz2
bzip2 -kc noise > part2.bz2
cat part1.bz2 part2.bz2 tool.bz2 > multi.bz2
cat text noise text > multi.expected
cat > read.um <<'PY'
import sys, bz2
name, expected = sys.argv[1], open(sys.argv[2], 'rb').read()
universal = expected.replace('\r\n', '\n').replace('\r', '\n')
def check(what, got, want):
    print what, got == want
check('read', bz2.BZ2File(name).read(), expected)
check('read U', bz2.BZ2File(name, 'rU').read(), universal)
check('lines', ''.join(list(bz2.BZ2File(name))), expected)
check('lines U', ''.join(list(bz2.BZ2File(name, 'U'))), universal)
check('readlines', ''.join(bz2.BZ2File(name).readlines()), expected)
check('readlines U', ''.join(bz2.BZ2File(name, 'U').readlines()), universal)
f = bz2.BZ2File(name)
got = []
while 1:
    l = f.readline()
    if not l:
        break
    got.append(l)
check('readline', ''.join(got), expected)
f = bz2.BZ2File(name, 'U')
chunks = []
while 1:
    c = f.read(65536)
    if not c:
        break
    chunks.append(c)
check('chunks U', ''.join(chunks), universal)
f = bz2.BZ2File(name)
f.seek(0, 2)
check('size', f.tell(), len(expected))
f.seek(len(expected) // 2)
check('seek middle', f.read(1000), expected[len(expected) // 2:len(expected) // 2 + 1000])
f.seek(-3000, 1)
check('seek back', f.read(10), expected[len(expected) // 2 - 2000:len(expected) // 2 - 1990])
f.seek(-1, 2)
check('seek end', f.read(), expected[-1:])
PY
for pair in "tool.bz2 text" "multi.bz2 multi.expected" "text.bz2 text"; do
    set -- $pair
    run "$UM" read.um "$1" "$2"
    expect "read $1 status" 0 "$RC"
    expect "read $1 stderr" "" "$ERR"
    expect_lacks "read $1" "False" "$OUT"
    expect "read $1 checks" 12 "$(printf '%s\n' "$OUT" | grep -c True)"
done

# Damaged files: cut short, not bzip2 at all, and trailing garbage.
head -c 30000 tool.bz2 > truncated.bz2
cp text notbz2.bz2
cat tool.bz2 > garbage.bz2
printf 'this is not a stream' >> garbage.bz2
cat > damaged.um <<'PY'
import sys, bz2
for name in sys.argv[1:]:
    for how in ['read', 'iterate', 'readlines']:
        f = bz2.BZ2File(name)
        try:
            if how == 'read':
                n = len(f.read())
            elif how == 'iterate':
                n = len(''.join(f))
            else:
                n = len(''.join(f.readlines()))
            print name, how, 'read', n
        except (EOFError, IOError), e:
            print name, how, e.__class__.__name__, e
PY
run "$UM" damaged.um truncated.bz2 notbz2.bz2 garbage.bz2
expect "damaged status" 0 "$RC"
size=$(wc -c < text | tr -d ' ')
expect "damaged" "truncated.bz2 read EOFError compressed file ended before the logical end-of-stream was detected
truncated.bz2 iterate EOFError compressed file ended before the logical end-of-stream was detected
truncated.bz2 readlines EOFError compressed file ended before the logical end-of-stream was detected
notbz2.bz2 read IOError invalid data stream
notbz2.bz2 iterate IOError invalid data stream
notbz2.bz2 readlines IOError invalid data stream
garbage.bz2 read read $size
garbage.bz2 iterate read $size
garbage.bz2 readlines read $size" "$OUT"
finish
