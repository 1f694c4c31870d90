# How an uncaught exception is printed: syntax errors with their line and
# caret, class names with their module, values, a failing or missing
# sys.excepthook.
. "$(dirname "$0")/common.bash" "$1"

# The caret: the line without its indentation, the caret under the offset.
run "$UM" -c 'raise SyntaxError("msg", ("f.um", 1, 5, "  abc def"))'
expect "caret" '  File "f.um", line 1
    abc def
      ^
SyntaxError: msg' "$(printf '%s\n' "$ERR" | tail -n 4)"
# Only the line holding the offset of a multi-line text is shown.
run "$UM" -c 'raise SyntaxError("msg", ("f.um", 2, 6, "one\ntwo x\n"))'
expect "multi-line text" '    two x
     ^' "$(printf '%s\n' "$ERR" | tail -n 3 | head -n 2)"
# No offset: no caret; no text: no line; no file: "<string>".
run "$UM" -c 'raise SyntaxError("msg", ("f.um", 3, None, "text"))'
expect "no offset" '  File "f.um", line 3
    text
SyntaxError: msg' "$(printf '%s\n' "$ERR" | tail -n 3)"
run "$UM" -c 'raise SyntaxError("msg", (None, 4, 2, None))'
expect "no text, no file" '  File "<string>", line 4
SyntaxError: msg' "$(printf '%s\n' "$ERR" | tail -n 2)"
# A huge offset puts the caret just past the end of the line.
run "$UM" -c 'raise SyntaxError("msg", ("f.um", 1, 1000000000, "abc"))'
expect "huge offset" '    abc
       ^' "$(printf '%s\n' "$ERR" | tail -n 3 | head -n 2)"

# Syntax errors of a script: file, line, the offending text.
printf 'if 1:\n  foo bar\n' > syn.um
run "$UM" syn.um
expect "syntax error of a script" '1|  File "syn.um", line 2
    foo bar
          ^
SyntaxError: invalid syntax' "$RC|$(printf '%s\n' "$ERR" | tail -n 4)"
printf 'if 1:\nprint 2\n' > ind.um
run "$UM" ind.um
expect "expected an indented block" "IndentationError: expected an indented block" "$(last_line "$ERR")"
printf 'if 1:\n    a = 1\n  b = 2\n' > ded.um
run "$UM" ded.um
expect "unindent" "IndentationError: unindent does not match any outer indentation level" "$(last_line "$ERR")"
printf 's = """open\n' > tq.um
run "$UM" tq.um
expect "triple-quoted string" "SyntaxError: EOF while scanning triple-quoted string" "$(last_line "$ERR")"
printf 's = "open\n' > sq.um
run "$UM" sq.um
expect "single-quoted string" "SyntaxError: EOL while scanning single-quoted string" "$(last_line "$ERR")"

# Class names: the module of a script's class, none for the standard ones.
printf 'class Oops(Exception):\n    pass\n' > m.um
run "$UM" -c 'import m; raise m.Oops("bad")'
expect "class of a module" "m.Oops: bad" "$(last_line "$ERR")"
run "$UM" -c 'class Local(Exception): pass
raise Local'
expect "class of __main__" "__main__.Local" "$(last_line "$ERR")"
run "$UM" -c 'raise ValueError'
expect "standard class" "ValueError" "$(last_line "$ERR")"
run "$UM" -c 'class Quiet(Exception):
    def __str__(self): return ""
raise Quiet()'
expect "empty value" "__main__.Quiet" "$(last_line "$ERR")"
run "$UM" -c 'class NoModule(Exception): pass
del NoModule.__module__
raise NoModule("x")'
expect "class without __module__" "<unknown>NoModule: x" "$(last_line "$ERR")"

# A failing hook: both exceptions are shown.
run "$UM" -c 'import sys
def hook(*args):
    raise TypeError("hook broke")
sys.excepthook = hook
raise ValueError("original")'
expect "failing excepthook: status" 1 "$RC"
expect_has "failing excepthook: header" "Error in sys.excepthook:" "$ERR"
expect_has "failing excepthook: its error" "TypeError: hook broke" "$ERR"
expect_has "failing excepthook: the original" $'\nOriginal exception was:\n' "$ERR"
expect "failing excepthook: last" "ValueError: original" "$(last_line "$ERR")"
# A hook may end the program.
run "$UM" -c 'import sys
def hook(*args):
    raise SystemExit(9)
sys.excepthook = hook
raise ValueError'
expect "hook raising SystemExit" "9|" "$RC|$ERR"
run "$UM" -c 'import sys
sys.excepthook = lambda *args: sys.stdout.write("hooked %s\n" % args[0].__name__)
raise KeyError'
expect "a hook replaces the display" "1|hooked KeyError|" "$RC|$OUT|$ERR"
run "$UM" -c 'import sys
del sys.excepthook
raise ValueError("v")'
expect "missing excepthook" "sys.excepthook is missing" "$(printf '%s\n' "$ERR" | head -n 1)"
expect "missing excepthook: display" "ValueError: v" "$(last_line "$ERR")"

# The last exception stays in sys for inspection.
run_in $'import sys\nprint sys.last_type.__name__, sys.last_value\n' "$UM" -i -c 'raise KeyError(5)'
expect "sys.last_type and last_value" "KeyError 5" "$OUT"

finish
