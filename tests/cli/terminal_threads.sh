# Threads on a real terminal (a tmux pane): a thread waiting in a read of
# the terminal lets the main thread run and write to it; the line typed
# reaches the thread, and what the main thread printed meanwhile is on the
# screen in order.
. "$(dirname "$0")/common.bash" "$1"
. "$SRC/tests/cli/tmux.bash"
cat > reader.um <<'UM'
import sys, thread, time
got = []
def reader():
    got.append(sys.stdin.readline())
thread.start_new_thread(reader, ())
steps = 0
while not got:
    time.sleep(0.02)
    steps += 1
    if steps == 10:
        print 'counting while the thread reads'
print 'the thread read %r' % got[0]
UM
term_session "'$UM' reader.um 2> reader.err; touch done; sleep 30"
wait_for "counting while the thread reads"
type_line "typed line"
wait_for "the thread read 'typed line\\n'"
wait_file done
expect "standard error" "" "$(grep -v "WARNING: ASan" reader.err)"

finish
