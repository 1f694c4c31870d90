# gdbm against the gdbm tools of the same i386 library: a database the
# module writes is listed by gdbmtool, and one gdbmtool writes is read by
# the module; 100,000 keys survive closing and reopening; a database held
# by a writer in another process cannot be opened except without locking.
. "$(dirname "$0")/common.bash" "$1"

cat > write.um <<'PY'
import sys, gdbm
db = gdbm.open(sys.argv[1], 'n')
for i in range(int(sys.argv[2])):
    db['key%06d' % i] = 'value %d %s' % (i, 'x' * (i % 50))
db.close()
PY
run "$UM" write.um mine.db 1000
expect "write status" 0 "$RC"
listed=$(gdbmtool mine.db list 2>&1 | sort)
expect "gdbmtool lists every key" 1000 "$(printf '%s\n' "$listed" | grep -c '^key')"
expect_has "gdbmtool sees the values" "key000123 value 123 $(printf 'x%.0s' $(seq 23))" "$listed"

# gdbmtool writes, the module reads.
printf 'store alpha one\nstore beta "two words"\nstore gamma ""\n' | gdbmtool -n theirs.db >/dev/null 2>&1 ||
    fail "gdbmtool could not write"
cat > read.um <<'PY'
import sys, gdbm
db = gdbm.open(sys.argv[1])
for k in sorted(db.keys()):
    print k, repr(db[k])
PY
run "$UM" read.um theirs.db
expect "module reads gdbmtool's database" "alpha 'one'
beta 'two words'
gamma ''" "$OUT"

# 100,000 keys written, closed, reopened and read back.
cat > big.um <<'PY'
import gdbm
n = 100000
db = gdbm.open('big.db', 'nf')
for i in xrange(n):
    db['%d' % i] = 'v%d' % (i * 7)
db.sync()
db.close()
db = gdbm.open('big.db', 'r')
bad = [i for i in xrange(n) if db['%d' % i] != 'v%d' % (i * 7)]
print len(db), len(db.keys()), bad
PY
run "$UM" big.um
expect "100,000 keys" "100000 100000 []" "$OUT"
expect "gdbmtool counts them" "100000" "$(gdbmtool big.db count 2>/dev/null | tr -dc '0-9')"

# A writer in another process holds the lock.
cat > hold.um <<'PY'
import gdbm, sys
db = gdbm.open('held.db', 'c')
db['k'] = 'v'
db.sync()
sys.stdout.write('ready\n')
sys.stdout.flush()
sys.stdin.readline()
db.close()
PY
cat > open.um <<'PY'
import gdbm, sys
try:
    db = gdbm.open('held.db', sys.argv[1])
    print 'opened', db['k']
except gdbm.error, e:
    print 'gdbm.error'
PY
mkfifo go
"$UM" hold.um < go > holder.out 2>holder.err &
holder=$!
# The holder waits for a line that never comes until the fifo closes.
exec 3>go
for i in $(seq 100); do grep -q ready holder.out 2>/dev/null && break; sleep 0.1; done
expect "holder ready" "ready" "$(cat holder.out)"
run "$UM" open.um r
expect "a locked database refuses a reader" "gdbm.error" "$OUT"
run "$UM" open.um w
expect "a locked database refuses a writer" "gdbm.error" "$OUT"
run "$UM" open.um ru
expect "the u flag opens without locking" "opened v" "$OUT"
exec 3>&-
wait "$holder"
expect "holder closed its database" 0 "$?"
finish
