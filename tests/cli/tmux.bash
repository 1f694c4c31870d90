# For command-line cases on a real terminal, sourced after common.bash: a
# private tmux server whose one pane is "term", torn down at the end.
#   screen               the pane's text (trailing blanks dropped)
#   wait_for TEXT [N]    until the pane shows TEXT (N times), 10 s at most
#   keys KEY...          tmux key names (Enter, Left, C-c, ...)
#   type_text TEXT       TEXT as typed, character by character
if ! command -v tmux > /dev/null; then
    echo "tmux is not installed"
    exit 1
fi
SOCK="umbrix-cli-$$"
cleanup() { tmux -L "$SOCK" kill-server 2> /dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

screen() { tmux -L "$SOCK" capture-pane -p -t term 2> /dev/null; }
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
# term_session COMMAND: starts the pane running COMMAND (a shell line).
term_session() { tmux -L "$SOCK" new-session -d -s term -x 100 -y 50 "$1"; }
