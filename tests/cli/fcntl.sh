# Locks between processes: a second process cannot take with LOCK_NB what
# the first holds (flock and lockf), and can once it is given up.
. "$(dirname "$0")/common.bash" "$1"

cat > holder.um <<'UM'
import fcntl, sys
f = open('flock.lock', 'w')
g = open('lockf.lock', 'w')
fcntl.flock(f, fcntl.LOCK_EX)
fcntl.lockf(g, fcntl.LOCK_EX)
print 'locked'
sys.stdout.flush()
sys.stdin.readline()
fcntl.flock(f, fcntl.LOCK_UN)
fcntl.lockf(g, fcntl.LOCK_UN)
print 'released'
UM
cat > other.um <<'UM'
import fcntl
for name, lock in [('flock.lock', fcntl.flock), ('lockf.lock', fcntl.lockf)]:
    f = open(name, 'a')
    try:
        lock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        print 'took', name,
    except IOError, e:
        print 'refused', name, e.args[0] in (4, 5),
print
UM
mkfifo control
"$UM" holder.um < control > holder.out 2>&1 &
holder=$!
exec 3> control
for _ in $(seq 1 100); do
    grep -q locked holder.out 2> /dev/null && break
    sleep 0.1
done
run "$UM" other.um
expect "while another process holds the locks" "refused flock.lock True refused lockf.lock True" "$OUT"
echo >&3
exec 3>&-
wait "$holder"
expect "holder" $'locked\nreleased' "$(grep -v "WARNING: ASan" holder.out)"
run "$UM" other.um
expect "once they are given up" "took flock.lock took lockf.lock" "$OUT"

finish
