# Shared by the command-line cases: bash CASE.sh UMBRIX-BINARY.
# Each case runs the interpreter with a clean environment in a scratch
# directory and reports every mismatch; its exit status is the verdict.
UM=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ ! -x "$UM" ]; then
    echo "usage: bash $0 UMBRIX-BINARY" >&2
    exit 2
fi
SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
for v in $(env | sed -n 's/^\(UMBRIX[A-Z0-9_]*\)=.*/\1/p'); do unset "$v"; done
TMP=$(mktemp -d /tmp/umbrix-cli.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
# A private copy of the script library: the cases write compiled files
# into it (some with -U or -O), which must not reach cases running beside.
LIB="$TMP/.lib"
cp -R "$SRC/lib" "$LIB" && find "$LIB" -name "*.um[co]" -delete || exit 2
export UMBRIXPATH="$LIB"
cd "$TMP" || exit 2
failures=0

# The AddressSanitizer runtime notes once per process that it cannot follow
# the thread library's context switches; that notice is not the program's.
read_err() { ERR=$(grep -v "WARNING: ASan doesn't fully support makecontext/swapcontext" "$TMP/.err"); }

# merged CMD...: both streams as one text.
merged() { "$@" 2>&1 | grep -v "WARNING: ASan doesn't fully support makecontext/swapcontext"; }

# run CMD...: OUT, ERR (standard streams) and RC (exit status).
run() {
    OUT=$("$@" 2>"$TMP/.err")
    RC=$?
    read_err
}

# run_in INPUT CMD...: run with INPUT on standard input.
run_in() {
    local input=$1
    shift
    OUT=$(printf '%s' "$input" | "$@" 2>"$TMP/.err")
    RC=$?
    read_err
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect NAME WANT GOT: exact comparison.
expect() {
    [ "$2" == "$3" ] || fail "$1"$'\n'"  expected: $(printf '%q' "$2")"$'\n'"  got:      $(printf '%q' "$3")"
}

# expect_has NAME NEEDLE TEXT: the text holds the needle.
expect_has() {
    [[ "$3" == *"$2"* ]] || fail "$1"$'\n'"  missing:  $(printf '%q' "$2")"$'\n'"  in:       $(printf '%q' "$3")"
}

expect_lacks() {
    [[ "$3" != *"$2"* ]] || fail "$1"$'\n'"  unwanted: $(printf '%q' "$2")"$'\n'"  in:       $(printf '%q' "$3")"
}

last_line() { printf '%s\n' "$1" | tail -n 1; }

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    exit 0
}
