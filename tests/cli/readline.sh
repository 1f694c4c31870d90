# Line editing at the prompt (a tmux pane) with the readline module: the
# arrow keys edit the line, Up recalls it (a line entered twice in a row is
# kept once), TAB inserts a tab until 'tab: complete' binds it to the
# script's completer (nothing appended; begidx and endidx are the word's),
# the start-up hook runs before each prompt, Ctrl-C while editing is
# KeyboardInterrupt twice in a row with the prompt usable after, Ctrl-D
# ends the session; a history file written by one process is read back by
# another.
. "$(dirname "$0")/common.bash" "$1"

. "$SRC/tests/cli/tmux.bash"

term_session "env HOME='$HOME' INPUTRC='$INPUTRC' UMBRIXPATH='$UMBRIXPATH' '$UM'; echo \"[exit \$?]\"; sleep 30"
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
type_text 'seen = []'
keys Enter
type_text 'def complete(text, state):'
keys Enter
type_text '    seen.append((text, state, readline.get_begidx(), readline.get_endidx()))'
keys Enter
type_text "    return [text + 'pleted', None][state]"
keys Enter Enter
type_text 'readline.set_completer(complete)'
keys Enter
type_text "readline.parse_and_bind('tab: complete')"
keys Enter
wait_for '>>>' 9
type_text 'completedX = "the completed name"'
keys Enter
type_text 'print com'
keys Tab
type_text 'X'
keys Enter
wait_for 'the completed name'
expect_has "nothing appended after a completion" 'print completedX' "$(screen)"
# The completer saw the word and where it stands in the line.
type_text 'print seen'
keys Enter
wait_for "[('com', 0, 6, 9), ('com', 1, 6, 9)]"

# The start-up hook runs before each prompt (with the lock taken back):
# here it types the start of the line.
type_text "readline.set_startup_hook(lambda: readline.insert_text('6 * '))"
keys Enter
wait_for '>>> 6 *'
type_text '7; readline.set_startup_hook()'
keys Enter
wait_for '42'

# Ctrl-C while editing, twice; the prompt works after.
type_text 'print "never'
keys C-c
wait_for 'KeyboardInterrupt'
type_text 'print "not this either'
keys C-c
wait_for 'KeyboardInterrupt' 2
type_text 'print 6 * 8'
keys Enter
wait_for '48'
expect_lacks "an interrupted line does not run" "never" "$(screen | grep -v 'print')"

# The history goes to a new file; a new process reads it back.
type_text "readline.write_history_file('$TMP/history')"
keys Enter
wait_for '>>>' 18
keys C-d
wait_for '[exit 0]'
[ -f "$TMP/history" ] || fail "no history file"

run "$UM" -c "import readline
readline.read_history_file('$TMP/history')
n = readline.get_current_history_length()
print [readline.get_history_item(i) for i in range(1, n + 1)]"
want="['print 132', 'if 1:', '\\tprint \"in\" + \"dented\"', 'import readline', 'seen = []', 'def complete(text, state):', '    seen.append((text, state, readline.get_begidx(), readline.get_endidx()))', \"    return [text + 'pleted', None][state]\", 'readline.set_completer(complete)', \"readline.parse_and_bind('tab: complete')\", 'completedX = \"the completed name\"', 'print completedX', 'print seen', \"readline.set_startup_hook(lambda: readline.insert_text('6 * '))\", '6 * 7; readline.set_startup_hook()', 'print 6 * 8', \"readline.write_history_file('$TMP/history')\"]"
expect "history read back" "$want" "$OUT"

finish
