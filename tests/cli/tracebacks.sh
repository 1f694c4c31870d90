# The report of a script that dies: every frame the exception left, from
# the outermost, with its file, line, function and source line; frames of
# exec'd code have no source line; sys.tracebacklimit keeps the innermost.
. "$(dirname "$0")/common.bash" "$1"

cat > helper.um <<'EOF'
class Worker:
    def run(self, items):
        return [self.step(i) for i in items]
    def step(self, i):
        return 10 / i
EOF
cat > main.um <<'EOF'
import helper

def produce():
    yield 1
    yield helper.Worker().run([1, 0])

def consume():
    total = 0
    for v in produce():
        total += v
    return total

exec "f = lambda: consume()"
f()
EOF
run "$UM" main.um
expect "frames through a module, a generator and exec'd code" '1|Traceback (most recent call last):
  File "main.um", line 14, in ?
    f()
  File "<string>", line 1, in <lambda>
  File "main.um", line 9, in consume
    for v in produce():
  File "main.um", line 5, in produce
    yield helper.Worker().run([1, 0])
  File "helper.um", line 3, in run
    return [self.step(i) for i in items]
  File "helper.um", line 5, in step
    return 10 / i
ZeroDivisionError: integer division or modulo by zero' "$RC|$ERR"

# An exception replaced inside a handler is reported from where the new
# one was raised; a re-raise keeps the first traceback.
cat > handlers.um <<'EOF'
def first():
    return {}['key']
def handler():
    try:
        first()
    except KeyError:
        raise ValueError('while handling')
try:
    handler()
except ValueError:
    try:
        first()
    except KeyError:
        raise
EOF
run "$UM" handlers.um
expect "re-raise in a handler" '1|Traceback (most recent call last):
  File "handlers.um", line 12, in ?
    first()
  File "handlers.um", line 2, in first
    return {}['"'"'key'"'"']
KeyError: '"'"'key'"'"'' "$RC|$ERR"

# The limit: the innermost entries only; zero prints the last line alone;
# a long is ignored.
cat > limit.um <<'EOF'
import sys
sys.tracebacklimit = LIMIT
def a(): b()
def b(): c()
def c(): raise KeyError('k')
a()
EOF
sed 's/LIMIT/2/' limit.um > limit2.um
run "$UM" limit2.um
expect "limit 2" 'Traceback (most recent call last):
  File "limit2.um", line 4, in b
    def b(): c()
  File "limit2.um", line 5, in c
    def c(): raise KeyError('"'"'k'"'"')
KeyError: '"'"'k'"'"'' "$ERR"
sed 's/LIMIT/0/' limit.um > limit0.um
run "$UM" limit0.um
expect "limit 0" "1|KeyError: 'k'" "$RC|$ERR"
sed 's/LIMIT/1L/' limit.um > limitl.um
run "$UM" limitl.um
expect "a long limit is ignored" 4 "$(printf '%s\n' "$ERR" | grep -c '^  File')"

# A replaced sys.excepthook gets the exception instead of the report.
run "$UM" -c 'import sys
def hook(t, v, tb):
    print "hook:", t.__name__, v, tb.tb_lineno, tb.tb_next.tb_frame.f_code.co_name
sys.excepthook = hook
def inner(): raise IndexError("given to the hook")
inner()'
expect "excepthook" '1|hook: IndexError given to the hook 6 inner|' "$RC|$OUT|$ERR"

finish
