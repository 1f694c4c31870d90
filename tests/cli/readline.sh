# Line editing at the prompt (a tmux pane) with the readline module: the
# arrow keys edit the line, Up recalls it, TAB inserts a tab until
# 'tab: complete' binds it to the script's completer (nothing appended),
# Ctrl-C while editing is KeyboardInterrupt twice in a row with the prompt
# usable after, Ctrl-D ends the session; a history file written by one
# process is read back by another.
. "$(dirname "$0")/common.bash" "$1"

if ! command -v tmux > /dev/null; then
    echo "tmux is not installed"
    exit 1
fi
SOCK="umbrix-cli-$$"
cleanup() { tmux -L "$SOCK" kill-server 2> /dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

# The library reads INPUTRC (or ~/.inputrc): both are the test's own.
mkdir -p home
printf 'set bell-style none\n' > inputrc
export HOME="$TMP/home" INPUTRC="$TMP/inputrc"

screen() { tmux -L "$SOCK" capture-pane -p -t term 2> /dev/null; }
# wait_for TEXT [COUNT]: until the screen shows TEXT (COUNT times).
wait_for() {
    local count=${2:-1}
    for _ in $(seq 1 100); do
        [ "$(screen | grep -cF -- "$1")" -ge "$count" ] && return 0
        sleep 0.1
    done
    fail "the screen never showed $(printf '%q' "$1") $count time(s)"$'\n'"$(screen)"
    return 1
}
keys() { tmux -L "$SOCK" send-keys -t term "$@"; }
type_text() { tmux -L "$SOCK" send-keys -t term -l "$1"; }

tmux -L "$SOCK" new-session -d -s term -x 100 -y 50 \
    "env HOME='$HOME' INPUTRC='$INPUTRC' UMBRIXPATH='$UMBRIXPATH' '$UM'; echo \"[exit \$?]\"; sleep 30"
wait_for '>>>'

# Left moves into the line; what is typed goes in there.
type_text 'print 12'
keys Left
type_text '3'
keys Enter
wait_for '132'
# Up recalls the line.
keys Up
wait_for 'print 132' 2
keys Enter
wait_for '132' 4

# TAB inserts a tab: it indents a block.
type_text 'if 1:'
keys Enter
wait_for '...'
keys Tab
type_text 'print "in" + "dented"'
keys Enter Enter
wait_for 'indented'

# After 'tab: complete', TAB completes through the script's completer,
# with nothing appended after the completion.
type_text 'import readline'
keys Enter
type_text "readline.set_completer(lambda text, state: [text + 'pleted', None][state])"
keys Enter
type_text "readline.parse_and_bind('tab: complete')"
keys Enter
wait_for '>>>' 7
type_text 'completedX = "the completed name"'
keys Enter
type_text 'print com'
keys Tab
type_text 'X'
keys Enter
wait_for 'the completed name'
expect_has "nothing appended after a completion" 'print completedX' "$(screen)"

# Ctrl-C while editing, twice; the prompt works after.
type_text 'print "never'
keys C-c
wait_for 'KeyboardInterrupt'
type_text 'print "not this either'
keys C-c
wait_for 'KeyboardInterrupt' 2
type_text 'print 6 * 7'
keys Enter
wait_for '42'
expect_lacks "an interrupted line does not run" "never" "$(screen | grep -v 'print')"

# The history goes to a new file; a new process reads it back.
type_text "readline.write_history_file('$TMP/history')"
keys Enter
wait_for '>>>' 13
keys C-d
wait_for '[exit 0]'
[ -f "$TMP/history" ] || fail "no history file"

run "$UM" -c "import readline
readline.read_history_file('$TMP/history')
n = readline.get_current_history_length()
print [readline.get_history_item(i) for i in range(1, n + 1)]"
expect "history read back" "['print 132', 'if 1:', '\\tprint \"in\" + \"dented\"', 'import readline', \"readline.set_completer(lambda text, state: [text + 'pleted', None][state])\", \"readline.parse_and_bind('tab: complete')\", 'completedX = \"the completed name\"', 'print completedX', 'print 6 * 7', \"readline.write_history_file('$TMP/history')\"]" "$OUT"

finish
