# Shared by the command-line cases that run the interpreter on a real
# terminal, a tmux pane; sourced after common.bash. The server has a name
# of its own per case and goes with the scratch directory at the end.
if ! command -v tmux > /dev/null; then
    echo "tmux is not installed"
    exit 1
fi
SOCK="umbrix-cli-$$"
cleanup() { tmux -L "$SOCK" kill-server 2> /dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

# The pane's text. Trailing blanks of screen lines (after a prompt) are not
# kept.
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
# type_line TEXT: the text and Enter.
type_line() { tmux -L "$SOCK" send-keys -t term -l "$1"; tmux -L "$SOCK" send-keys -t term Enter; }
