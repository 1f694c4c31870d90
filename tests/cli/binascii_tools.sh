# binascii against the system's own encoders: base64 (coreutils), xxd and
# uuencode (sharutils), on random data of every length from 0 to 100.
. "$(dirname "$0")/common.bash" "$1"

head -c 5050 /dev/urandom > pool
cat > compare.um <<'UM'
import binascii, sys
pool = open('pool', 'rb').read()
failures = []
for n in range(101):
    data = pool[n * (n - 1) / 2:n * (n - 1) / 2 + n]
    open('d%d' % n, 'wb').write(data)
UM
run "$UM" compare.um
expect "writing the samples" "0|" "$RC|$ERR"

bad=()
for n in $(seq 0 100); do
    f=d$n
    b64=$(base64 -w 0 "$f"; echo x); b64=${b64%x}
    hex=$(xxd -p "$f" | tr -d '\n')
    # uuencode's body lines, without the header and the "`" / "end" trailer;
    # it writes a zero value as "`" where b2a_uu writes a space.
    uuencode "$f" "$f" | sed -e '1d' -e '/^end$/d' -e '/^`$/d' > "$f.uu"
    printf '%s' "$b64" > "$f.b64"
    printf '%s' "$hex" > "$f.hex"
done
cat > check.um <<'UM'
import binascii
bad = []
for n in range(101):
    data = open('d%d' % n, 'rb').read()
    b64 = open('d%d.b64' % n, 'rb').read()
    if binascii.b2a_base64(data) != b64 + '\n':
        bad.append(('b2a_base64', n))
    if binascii.a2b_base64(b64) != data:
        bad.append(('a2b_base64', n))
    if binascii.b2a_hex(data) != open('d%d.hex' % n, 'rb').read():
        bad.append(('b2a_hex', n))
    lines = open('d%d.uu' % n, 'rb').read().split('\n')[:-1]
    if ''.join([binascii.a2b_uu(l) for l in lines]) != data:
        bad.append(('a2b_uu', n))
    ours = [binascii.b2a_uu(data[i:i + 45])[:-1] for i in range(0, len(data), 45)]
    if ours != [l.replace('`', ' ') for l in lines]:
        bad.append(('b2a_uu', n))
print bad
UM
run "$UM" check.um
expect "every length agrees with the tools" "0|[]|" "$RC|$OUT|$ERR"
finish
