# End of input (Ctrl-D) on a real terminal (tmux) ends one input, not the
# session: at the continuation prompt it ends the block, which runs, and
# the prompt comes back; at an empty ">>> " it ends the interpreter with
# status 0. raw_input() sees each Ctrl-D once as well.
. "$(dirname "$0")/common.bash" "$1"

if ! command -v tmux > /dev/null; then
    echo "tmux is not installed"
    exit 1
fi
SOCK="umbrix-eof-$$"
cleanup() { tmux -L "$SOCK" kill-server 2> /dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

screen() { tmux -L "$SOCK" capture-pane -p -t term; }
# wait_for TEXT: until the screen shows it (10 seconds at most).
wait_for() {
    for _ in $(seq 1 100); do
        [[ "$(screen)" == *"$1"* ]] && return 0
        sleep 0.1
    done
    fail "the screen never showed $(printf '%q' "$1")"$'\n'"$(screen)"
    return 1
}
type_line() { tmux -L "$SOCK" send-keys -t term -l "$1"; tmux -L "$SOCK" send-keys -t term Enter; }
ctrl_d() { tmux -L "$SOCK" send-keys -t term C-d; }

tmux -L "$SOCK" new-session -d -s term -x 100 -y 40 \
    "env UMBRIXPATH='$UMBRIXPATH' '$UM'; echo \"[exit \$?]\"; sleep 30"
wait_for '>>>'
type_line 'if 1:'
wait_for '...'
type_line '    print "the block ran"'
ctrl_d
wait_for $'\nthe block ran\n>>>'
type_line '6 * 7'
wait_for $'\n42\n>>>'
# Text ended by Ctrl-D without Enter: the terminal hands it over at the
# second one, and the line is complete.
tmux -L "$SOCK" send-keys -t term -l '5 * 7'
ctrl_d
ctrl_d
wait_for $'\n35\n>>>'
type_line 'try:'
type_line '    raw_input("name? ")'
type_line 'except EOFError:'
type_line '    print "no name"'
type_line ''
wait_for 'name? '
ctrl_d
wait_for $'no name\n>>>'
type_line 'print "still reading"'
wait_for $'\nstill reading\n>>>'
ctrl_d
wait_for '[exit 0]'

finish
