# Sockets between two processes, time-outs measured by the clock, the
# address-information lookup's note on standard error, a named Unix-domain
# socket, and descriptors above the thread library's select() limit.
. "$(dirname "$0")/common.bash" "$1"

# A server process echoes 1 MB that a client process sends with sendall in
# pieces (from a second thread, while its main thread reads the echo).
cat > server.um <<'UM'
import _socket as S, sys
l = S.socket()
l.bind(('127.0.0.1', 0))
l.listen(1)
print l.getsockname()[1]
sys.stdout.flush()
conn, peer = l.accept()
n = 0
while 1:
    data = conn.recv(8192)
    if not data:
        break
    n += len(data)
    conn.sendall(data)
conn.close()
print n
UM
cat > client.um <<'UM'
import _socket as S, sys, thread
c = S.socket()
c.connect(('127.0.0.1', int(sys.argv[1])))
piece = ''.join([chr(i % 256) for i in range(10000)])
sent = thread.allocate_lock()
sent.acquire()
def sender():
    total = 0
    while total < 1048576:
        chunk = piece[:min(len(piece), 1048576 - total)]
        c.sendall(chunk)
        total += len(chunk)
    c.shutdown(S.SHUT_WR)
    sent.release()
thread.start_new_thread(sender, ())
got = []
while 1:
    data = c.recv(65536)
    if not data:
        break
    got.append(data)
sent.acquire()
echo = ''.join(got)
print len(echo), echo == (piece * 105)[:1048576]
UM
"$UM" server.um > server.out 2> server.err &
server=$!
for _ in $(seq 1 100); do
    [ -s server.out ] && break
    sleep 0.1
done
port=$(head -n 1 server.out)
run "$UM" client.um "$port"
expect "client of another process: echo" "1048576 True" "$OUT"
expect "client: standard error" "" "$ERR"
wait "$server"
expect "server: status" "0" "$?"
expect "server: bytes echoed" "1048576" "$(tail -n 1 server.out)"

# Waits measured by the clock: a time-out of 0.2 s raises socket.timeout
# after about that long (the process as a whole takes at least that, and
# not much more than its start-up besides); with a time-out of 0 the recv
# fails with EAGAIN instead of waiting.
elapsed() {
    local start=$EPOCHREALTIME
    run "$@"
    local end=$EPOCHREALTIME
    ELAPSED_MS=$(( (${end/./} - ${start/./}) / 1000 ))
}
cat > idle.um <<'UM'
import _socket as S, sys
a, b = S.socketpair()
a.settimeout(float(sys.argv[1]))
try:
    a.recv(10)
except S.timeout, e:
    print 'timeout', e
except S.error, e:
    print 'error', e.args[0]
UM
elapsed "$UM" idle.um 0.2
expect "settimeout(0.2): recv" "timeout timed out" "$OUT"
[ "$ELAPSED_MS" -ge 200 ] && [ "$ELAPSED_MS" -lt 3000 ] || fail "settimeout(0.2): the process took $ELAPSED_MS ms"
elapsed "$UM" idle.um 0
expect "settimeout(0): recv" "error 5" "$OUT"

# A service name with SOCK_RAW has no protocol to look it up by; the lookup
# says so on standard error and goes on.
run "$UM" -c "import _socket as S; print S.getaddrinfo(None, 'http', 0, S.SOCK_RAW)"
expect "SOCK_RAW with a service: result" "[(2, 3, 0, '', ('127.0.0.1', 80))]" "$OUT"
expect "SOCK_RAW with a service: standard error" "panic!" "$ERR"

# A named Unix-domain socket; the connecting end has no name.
cat > unix.um <<'UM'
import _socket as S
l = S.socket(S.AF_UNIX)
l.bind('unix.sock')
l.listen(1)
print l.getsockname()
c = S.socket(S.AF_UNIX)
c.connect('unix.sock')
a, peer = l.accept()
print repr(peer), c.getpeername(), a.getsockname()
c.sendall('over a path')
print a.recv(100)
UM
run "$UM" unix.um
expect "AF_UNIX with a path" $'unix.sock\n\'\' unix.sock unix.sock\nover a path' "$OUT"
[ -S unix.sock ] || fail "AF_UNIX: no socket file"

# Descriptors above 1023 wait with poll(), time-outs included.
cat > high.um <<'UM'
import _socket as S
keep = []
while len(keep) < 2 or keep[-1].fileno() < 1030:
    keep.append(S.socket())
l = S.socket()
l.bind(('127.0.0.1', 0))
l.listen(1)
c = S.socket()
c.connect(l.getsockname())
a, _ = l.accept()
print l.fileno() > 1030, c.fileno() > 1030, a.fileno() > 1030
a.settimeout(0.2)
try:
    a.recv(1)
except S.timeout, e:
    print 'timeout', e
data = 'x' * 100000
c.settimeout(5)
c.sendall(data)
got = []
n = 0
while n < len(data):
    got.append(a.recv(65536))
    n += len(got[-1])
print ''.join(got) == data
UM
run bash -c "ulimit -n 4096 && exec '$UM' high.um"
expect "descriptors above 1023" $'True True True\ntimeout timed out\nTrue' "$OUT"
expect "descriptors above 1023: standard error" "" "$ERR"

# A signal the script handles ends a socket wait (a blocking recv, a recv
# with a time-out, an accept), as it ends a blocking call of the platform:
# the handler runs and the call fails with EINTR, or raises what the
# handler raises (SIGINT: KeyboardInterrupt).
cat > interrupt.um <<'UM'
import _socket as S, signal, sys
a, b = S.socketpair()
def on_alarm(n, f):
    print 'alarm'
signal.signal(signal.SIGALRM, on_alarm)
for timeout in None, 30:
    a.settimeout(timeout)
    signal.alarm(1)
    try:
        a.recv(10)
    except S.error, e:
        print 'interrupted', e.args[0]
# Started in the background, the process inherits SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
l = S.socket()
l.bind(('127.0.0.1', 0))
l.listen(1)
print 'waiting'
sys.stdout.flush()
try:
    l.accept()
except KeyboardInterrupt:
    print 'KeyboardInterrupt'
UM
"$UM" interrupt.um > interrupt.out 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    grep -q waiting interrupt.out 2> /dev/null && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
expect "signals end socket waits" $'alarm\ninterrupted 13\nalarm\ninterrupted 13\nwaiting\nKeyboardInterrupt' "$(grep -v "WARNING: ASan" interrupt.out)"

finish
