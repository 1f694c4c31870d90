# termios on a real terminal (a tmux pane): the attribute list, a round
# trip that leaves every setting as it was (bits without a published name
# included), non-canonical mode with VMIN and VTIME as ints, and the
# errors that need a terminal.
. "$(dirname "$0")/common.bash" "$1"
. "$SRC/tests/cli/tmux.bash"
cat > roundtrip.um <<'UM'
import termios as T, sys
fd = sys.stdin.fileno()
T.tcsetattr(fd, T.TCSANOW, T.tcgetattr(fd))
T.tcsetattr(sys.stdin, T.TCSADRAIN, T.tcgetattr(sys.stdin))
UM
cat > tty.um <<'UM'
import termios as T, sys
fd = sys.stdin.fileno()
a = T.tcgetattr(fd)
print len(a), len(a[6]), [type(c).__name__ for c in a[6]] == ['str'] * 12
print a[3] & T.ICANON != 0, a[3] & T.ECHO != 0, a[2] & T.CSIZE == T.CS8, a[4] == a[5]
print repr(a[6][T.VINTR]), repr(a[6][T.VEOF]), repr(a[6][T.VSUSP]), repr(a[6][0])
raw = a[:6] + [a[6][:]]
raw[3] = a[3] & ~(T.ICANON | T.ECHO)
raw[6][T.VMIN] = 1
raw[6][T.VTIME] = '\x05'
T.tcsetattr(fd, T.TCSANOW, raw)
b = T.tcgetattr(fd)
print b[3] & (T.ICANON | T.ECHO), b[6][T.VMIN], b[6][T.VTIME], repr(b[6][T.VINTR])
def error_of(*args):
    try:
        T.tcsetattr(*args)
    except T.error, e:
        return e.args[0]
    except TypeError, e:
        return str(e)
print error_of(fd, T.TCSANOW, a[:6] + [a[6][:11]])
print error_of(fd, T.TCSANOW, a[:6] + [['ab'] + a[6][1:]])
print error_of(fd, T.TCSANOW, a[:6] + [[300] + a[6][1:]])
print error_of(fd, T.TCSANOW, [a[0] | (1 << 30)] + a[1:])
print error_of(fd, 0, a)
T.tcsetattr(fd, T.TCSAFLUSH, a)
print T.tcgetattr(fd) == a
print T.tcdrain(fd), T.tcflush(fd, T.TCIFLUSH), T.tcflow(fd, T.TCOON)
UM
# ixany and iutf8 have no published names: the round trip must keep them.
term_session "stty ixany iutf8; stty -a > before.txt; '$UM' roundtrip.um > roundtrip.out 2>&1; stty -a > after.txt; '$UM' tty.um > tty.out 2>&1; stty -a > restored.txt; touch done; sleep 30"
wait_file done
expect "round trip: output" "" "$(grep -v "WARNING: ASan" roundtrip.out)"
expect "round trip leaves stty -a as it was" "$(cat before.txt)" "$(cat after.txt)"
expect_has "host-only bits set for the test" " ixany " "$(cat before.txt)"
expect "attributes on a terminal" "7 12 True
True True True True
'\\x03' '\\x04' '\\x1a' '\\x00'
0 1 5 '\\x03'
tcsetattr: attributes[6] must be 12 element list
tcsetattr: elements of attributes must be characters or integers
14
14
14
True
None None None" "$(grep -v "WARNING: ASan" tty.out)"
expect "settings restored" "$(cat before.txt)" "$(cat restored.txt)"

finish
