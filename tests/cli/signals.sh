# Signals from outside: Ctrl-C on a real terminal (tmux) at the prompt,
# in a busy loop and in a sleep; SIGTERM and SIGUSR1 sent with kill to a
# script whose handlers catch them, also while a second thread runs (the
# handler runs in the main thread); a signal at its default action.
. "$(dirname "$0")/common.bash" "$1"
. "$SRC/tests/cli/tmux.bash"
term_session "env UMBRIXPATH='$UMBRIXPATH' '$UM'; echo \"[exit \$?]\"; sleep 30"
wait_for '>>>'
# At the prompt: KeyboardInterrupt, and the prompt comes back.
keys C-c
wait_for $'\nKeyboardInterrupt\n>>>'
type_line 'while 1: pass'
type_line ''
sleep 0.5
keys C-c
wait_for $'Traceback (most recent call last):\n  File "<stdin>", line 1, in ?\nKeyboardInterrupt\n>>>'
type_line 'import time; t0 = time.time(); time.sleep(20)'
sleep 0.5
keys C-c
wait_for $'line 1, in ?\nKeyboardInterrupt\n>>>'
type_line 'print "slept %d" % (time.time() - t0)'
wait_for $'\nslept 0\n'
keys C-d
wait_for '[exit 0]'

# A SIGTERM handler runs and ends the sleep it interrupted.
cat > term.um <<'PY'
import signal, time
def handler(n, frame):
    print 'handled', n
signal.signal(signal.SIGTERM, handler)
open('term.ready', 'w').close()
t0 = time.time()
time.sleep(20)
print 'slept less than 10 s:', time.time() - t0 < 10
PY
"$UM" term.um > term.out 2> term.err &
pid=$!
wait_file term.ready && kill -TERM $pid
wait $pid
expect "SIGTERM: status" 0 $?
expect "SIGTERM: output" $'handled 292\nslept less than 10 s: True' "$(cat term.out)"

# SIGUSR1 while a second thread keeps running: the handler runs in the
# main thread.
cat > usr1.um <<'PY'
import signal, thread, time
main = thread.get_ident()
seen = []
def handler(n, frame):
    seen.append((n, thread.get_ident() == main))
signal.signal(signal.SIGUSR1, handler)
counted = [0]
def count():
    while not seen:
        counted[0] += 1
thread.start_new_thread(count, ())
while counted[0] == 0:
    time.sleep(0.01)
open('usr1.ready', 'w').close()
time.sleep(20)
print seen, counted[0] > 0
PY
"$UM" usr1.um > usr1.out 2> usr1.err &
pid=$!
wait_file usr1.ready && kill -USR1 $pid
wait $pid
expect "SIGUSR1: status" 0 $?
expect "SIGUSR1: output" "[(299, True)] True" "$(cat usr1.out)"

# Back at the default action, SIGTERM ends the process.
run "$UM" -c 'import signal, os; signal.signal(signal.SIGTERM, signal.SIG_DFL); print signal.getsignal(signal.SIGTERM)'
expect "SIG_DFL" 0 "$OUT"
"$UM" -c 'import signal, time; signal.signal(signal.SIGTERM, lambda n, f: 0); signal.signal(signal.SIGTERM, signal.SIG_DFL); open("dfl.ready", "w").close(); time.sleep(20)' > dfl.out 2> dfl.err &
pid=$!
wait_file dfl.ready && kill -TERM $pid
wait $pid
expect "default action: status" 143 $?

finish
