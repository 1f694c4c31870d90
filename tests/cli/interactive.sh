# The interactive loop on a real terminal (tmux): the banner, the prompts of
# sys.ps1 and sys.ps2, a block over several lines, values shown and kept in
# _, an exception, and the end of input (at the continuation prompt, after
# text typed without Enter, at raw_input, at an empty prompt).
. "$(dirname "$0")/common.bash" "$1"
. "$SRC/tests/cli/tmux.bash"
term_session "env UMBRIXPATH='$UMBRIXPATH' '$UM'; echo \"[exit \$?]\"; sleep 30"
wait_for '>>>'
expect_has "banner" "Umbrix 2.4.1 (" "$(screen)"
expect_has "banner, second line" 'Type "help", "copyright", "credits" or "license" for more information.' "$(screen)"

type_line 'def f(n):'
wait_for '...'
type_line '    return n * 7'
type_line ''
type_line 'f(6)'
wait_for $'\n42\n'
type_line '_ + 1'
wait_for $'\n43\n'
type_line '1 / 0'
wait_for 'ZeroDivisionError: integer division or modulo by zero'
type_line 'print "after the error"'
wait_for $'\nafter the error\n'
type_line 'if (:'
wait_for 'SyntaxError: invalid syntax'
type_line 'import sys; sys.ps1 = 5; sys.ps2 = "more> "'
wait_for $'\n5'
type_line 'for i in 1, 2:'
wait_for 'more>'
type_line '  print i'
type_line ''
wait_for $'\n2\n'
# End of input (Ctrl-D) at the continuation prompt ends the block, which
# runs, and the prompt comes back. (Lines are edited with the readline
# module, loaded for a terminal: Ctrl-D inside a line deletes a character,
# it does not hand the text over.) raw_input() sees one Ctrl-D as its end
# of input, and the session goes on.
type_line 'if 1:'
type_line '    print "the block ran"'
keys C-d
wait_for $'\nthe block ran\n5'
type_line '5 * 7'
wait_for $'\n35\n5'
type_line 'try: raw_input("name? ")'
type_line 'except EOFError: print "no name"'
type_line ''
wait_for 'name? '
keys C-d
wait_for $'no name\n5'
# At an empty primary prompt, end of input ends the loop with status 0.
keys C-d
wait_for '[exit 0]'

finish
