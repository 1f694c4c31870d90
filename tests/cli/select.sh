# select over a pipe: nothing is ready until the writer writes (the wait
# ends by its time-out first), then the reader is ready; a signal the
# script handles ends a wait.
. "$(dirname "$0")/common.bash" "$1"

cat > pipe.um <<'UM'
import select, sys
print select.select([sys.stdin], [], [], 0.1)
r = select.select([sys.stdin], [], [], 10)[0]
print r == [sys.stdin], sys.stdin.readline().strip()
UM
OUT=$( (sleep 1; echo written) | "$UM" pipe.um 2> "$TMP/.err")
read_err
expect "select over a pipe" "([], [], [])
True written" "$OUT"
expect "select over a pipe: standard error" "" "$ERR"

# A handled signal ends the wait: select.error EINTR after the handler ran.
run "$UM" -c "import select, signal, _socket
a, b = _socket.socketpair()
def on_alarm(n, f):
    print 'alarm'
signal.signal(signal.SIGALRM, on_alarm)
signal.alarm(1)
try:
    select.select([a], [], [], 30)
except select.error, e:
    print e.args[0]"
expect "select ended by a signal" $'alarm\n13' "$OUT"

finish
