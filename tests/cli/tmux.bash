# Shared by the command-line cases that run the interpreter on a real
# terminal, a tmux pane named "term"; sourced after common.bash. The server
# has a name of its own per case and goes with the scratch directory at the
# end.
#   term_session COMMAND  starts the pane running COMMAND (a shell line)
#   screen                the pane's text (trailing blanks of lines dropped)
#   wait_for TEXT [N]     until the pane shows TEXT (N times), 10 s at most
#   keys KEY...           tmux key names (Enter, Left, C-c, ...)
#   type_text TEXT        TEXT as typed, character by character
#   type_line TEXT        TEXT and Enter
if ! command -v tmux > /dev/null; then
    echo "tmux is not installed"
    exit 1
fi
SOCK="umbrix-cli-$$"
cleanup() { tmux -L "$SOCK" kill-server 2> /dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

# The line editor reads INPUTRC (else ~/.inputrc): both are the case's own.
mkdir -p "$TMP/home"
printf 'set bell-style none\n' > "$TMP/inputrc"
export HOME="$TMP/home" INPUTRC="$TMP/inputrc"

term_session() { tmux -L "$SOCK" new-session -d -s term -x 100 -y 50 "$1"; }
screen() { tmux -L "$SOCK" capture-pane -p -t term 2> /dev/null; }
# TEXT may span lines; the count is of its non-overlapping occurrences.
wait_for() {
    local count=${2:-1} text rest
    for _ in $(seq 1 100); do
        text=$(screen)
        rest=${text//"$1"/}
        [ $(((${#text} - ${#rest}) / ${#1})) -ge "$count" ] && return 0
        sleep 0.1
    done
    fail "the screen never showed $(printf '%q' "$1") $count time(s)"$'\n'"$(screen)"
    return 1
}
keys() { tmux -L "$SOCK" send-keys -t term "$@"; }
type_text() { tmux -L "$SOCK" send-keys -t term -l "$1"; }
type_line() { type_text "$1"; keys Enter; }
# wait_file FILE: until it exists (10 seconds at most).
wait_file() {
    for _ in $(seq 1 100); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    fail "$1 never appeared"
    return 1
}
