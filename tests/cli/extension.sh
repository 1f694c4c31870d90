# Extension modules in C, built here against include/ and loaded from
# ".so" and "module.so" files.
. "$(dirname "$0")/common.bash" "$1"

CC=${CC:-cc}
build() {  # build NAME.so FROM.c
    "$CC" -m32 -std=c99 -Wall -Wextra -Werror -shared -fPIC -I"$SRC/include" -o "$1" "$2" ||
        fail "building $1"
}

cat > spam.c <<'C'
#include "Umbrix.h"

static int runs;

static UmObject *spam_add(UmObject *self, UmObject *args) {
    int a, b;
    (void)self;
    if (!UmArg_ParseTuple(args, "ii:add", &a, &b))
        return NULL;
    return UmInt_FromLong(a + b);
}

static UmMethodDef methods[] = {
    {"add", spam_add, METH_VARARGS, "add(a, b) -> a + b"},
    {NULL, NULL, 0, NULL},
};

#ifndef MODNAME
#define MODNAME spam
#endif
#define QUOTE2(x) #x
#define QUOTE(x) QUOTE2(x)
#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)

UmMODINIT_FUNC CAT(init, MODNAME)(void) {
    UmObject *m;
#ifdef RAISES
    UmErr_SetString(UmExc_RuntimeError, "initialiser refused");
    return;
#endif
#ifdef NO_MODULE
    return;
#endif
    m = Um_InitModule(QUOTE(MODNAME), methods);
    if (m != NULL)
        UmModule_AddIntConstant(m, "runs", ++runs);
}
C
build spam.so spam.c
mkdir -p pkg && printf '' > pkg/__init__.um
"$CC" -m32 -shared -fPIC -I"$SRC/include" -DMODNAME=ext -o pkg/ext.so spam.c
"$CC" -m32 -shared -fPIC -I"$SRC/include" -DMODNAME=eggs -o eggsmodule.so spam.c
"$CC" -m32 -shared -fPIC -I"$SRC/include" -DMODNAME=raising -DRAISES -o raising.so spam.c
"$CC" -m32 -shared -fPIC -I"$SRC/include" -DMODNAME=lazy -DNO_MODULE -o lazy.so spam.c
printf 'int unrelated(void) { return 0; }\n' > noinit.c
"$CC" -m32 -shared -fPIC -o noinit.so noinit.c
printf 'not an object file' > broken.so

run "$UM" -v -c 'import spam, sys
print spam.add(2, 40), spam.runs, spam.__file__
del sys.modules["spam"]
import spam
print spam.runs, spam.add.__doc__'
expect "calls into the extension" "0|42 1 spam.so
1 add(a, b) -> a + b" "$RC|$OUT"
expect_has "dlopen trace" 'dlopen("./spam.so", 2);' "$ERR"
expect_has "loaded trace" "import spam # dynamically loaded from spam.so" "$ERR"
expect_has "saved copy reused" "import spam # previously loaded (spam.so)" "$ERR"

run "$UM" -c 'import pkg.ext; print pkg.ext.__name__, pkg.ext.add(1, 1)'
expect "submodule of a package" "0|pkg.ext 2" "$RC|$OUT"
run "$UM" -c 'import eggs; print eggs.__name__, eggs.__file__'
expect "module.so suffix" "eggs eggsmodule.so" "$OUT"
run "$UM" -c 'import imp; m = imp.load_dynamic("spam", "./spam.so"); print m.add(3, 4)'
expect "imp.load_dynamic" "7" "$OUT"
run "$UM" -v -c 'import sys; sys.setdlopenflags(0x102); import spam'
expect_has "dlopen flags in the trace" 'dlopen("./spam.so", 102);' "$ERR"

run "$UM" -c 'import noinit'
expect "no initialiser" "ImportError: dynamic module does not define init function (initnoinit)" "$(last_line "$ERR")"
run "$UM" -c 'import raising'
expect "initialiser raises" "RuntimeError: initialiser refused" "$(last_line "$ERR")"
run "$UM" -c 'import lazy'
expect "initialiser makes no module" "SystemError: dynamic module not initialized properly" "$(last_line "$ERR")"
run "$UM" -c 'import broken'
expect_has "the loader's own message" "ImportError: " "$(last_line "$ERR")"
expect_has "the loader's own message names the file" "broken.so" "$(last_line "$ERR")"

# One file reached by two paths is loaded once (same device and inode).
mkdir -p one two && cp spam.so one/spam.so && ln one/spam.so two/spam.so
run "$UM" -v -c 'import sys
sys.path.insert(0, "one"); import spam; first = spam
del sys.modules["spam"]; sys.path[0] = "two"
import spam; print spam.__file__, spam.runs'
expect "second path" 'two\spam.so 2' "$OUT"
expect "one dlopen for one file" 1 "$(printf '%s\n' "$ERR" | grep -c '^dlopen(')"

# The executable exports the whole C-level interface: a module that takes
# the address of every function and variable declared in include/ loads
# (dlopen resolves every reference at once, with the default flags 2).
sed -n 's/^[ \t]*UmAPI_\(FUNC\|DATA\)[ \t]*([^()]*)[ \t*]*\([A-Za-z_][A-Za-z0-9_]*\)[ \t]*[([;].*/\2/p' \
    "$SRC"/include/*.h > plain.names
sed -n 's/^[ \t]*UmAPI_DATA[ \t]*([^()]*([ \t]*\*[ \t]*\([A-Za-z_][A-Za-z0-9_]*\)[ \t]*).*/\1/p' \
    "$SRC"/include/*.h > pointer.names
sort -u plain.names pointer.names > api.names
[ "$(wc -l < api.names)" -gt 900 ] || fail "only $(wc -l < api.names) interface names read from include/"
{
    for h in "$SRC"/include/*.h; do printf '#include "%s"\n' "$(basename "$h")"; done
    printf 'UmMODINIT_FUNC initeverything(void) {\n    static const void *refs[] = {\n'
    sed 's/.*/        (const void *)\&&,/' api.names
    printf '    };\n    UmObject *m = Um_InitModule("everything", NULL);\n'
    printf '    if (m != NULL)\n        UmModule_AddIntConstant(m, "names", (long)(sizeof refs / sizeof refs[0]));\n}\n'
} > everything.c
build everything.so everything.c
run "$UM" -c 'import everything; print everything.names'
expect "every interface name resolves" "0|$(wc -l < api.names)|" "$RC|$OUT|$ERR"

# ... and nothing else: no internal C++ function, none of the libraries
# linked in statically. Besides the interface there are only the linker's
# own markers and the variables of shared libraries copied into the
# program (stdout, environ, a sanitizer's options).
readelf -rW "$UM" | awk '$3 == "R_386_COPY" {print $1}' > copied.addresses
nm -D --defined-only "$UM" | grep -vFf copied.addresses | awk '{sub(/@.*/, "", $NF); print $NF}' | sort -u > exported.names
extra=$(comm -23 exported.names api.names | grep -vx '_IO_stdin_used\|_edata\|_end\|__bss_start\|_fp_hw\|_init\|_fini' | head -5)
expect "nothing exported but the interface" "" "$extra"

finish
