/*
 * Turns source text into code objects and code objects into plain strings, so that tests can
 * compare compiler output with literal text. Source is parsed to a tree, compiled, and the result
 * passed to the dumpers for instructions, fields and line table. A failed parse is reported as a
 * test failure at once, while a failed compile leaves its exception pending, to be collected by
 * the error helpers before other calls disturb it. The table-driven check joins these steps: it
 * compiles, walks down to a nested code object and compares each expected field.
 */
#include "compiler_support.h"

#include "errcode.h"
#include "grammar.h"
#include "opcode.h"
#include "parsetok.h"

// The caller owns the returned tree and must test for null, since the recorded failure does not
// stop the test.
UmNode *parse_source(const char *src, int start) {
    UmParseErrorDetail err;
    UmNode *n = UmParser_ParseStringFlagsFilename(src, "<string>", &_UmParser_Grammar, start,
                                                  &err, 0);
    if (n == nullptr) {
        ADD_FAILURE() << "parse failed (" << err.error << ") at line " << err.lineno << ": "
                      << src;
    }
    // The error text is a separate allocation that belongs to the caller, so it is released here
    // after the message has been built.
    if (err.text != nullptr)
        UmObject_Free(err.text);
    return n;
}

// Returns a new reference, or null. The tree is needed only during compilation and is freed
// whether or not that succeeds.
UmCodeObject *compile_source(const char *src, int start, UmCompilerFlags *flags,
                             const char *filename) {
    UmNode *n = parse_source(src, start);
    if (n == nullptr)
        return nullptr;
    UmCodeObject *co = UmNode_CompileFlags(n, filename, flags);
    UmNode_Free(n);
    return co;
}

static std::string repr_text(UmObject *o) { return um_repr(o); }

// Indexed directly by the COMPARE_OP argument, so the order matters: 2 prints "==" and 9 prints
// "is not".
static const char *const compare_names[] = {"<",      "<=", "==", "!=",     ">",         ">=",
                                            "in",     "not in", "is", "is not",
                                            "exception match", "BAD"};

// Writes one line per instruction: offset, name, then the argument with its meaning in parentheses
// where one is known. An index outside its table leaves the meaning empty, so only the number is
// printed.
std::string disassemble(UmCodeObject *co) {
    std::string out;
    const unsigned char *code =
        reinterpret_cast<const unsigned char *>(UmString_AS_STRING(co->co_code));
    int len = UmString_GET_SIZE(co->co_code);
    int ncells = UmTuple_GET_SIZE(co->co_cellvars);
    int i = 0;
    while (i < len) {
        int start = i;
        int op = code[i++];
        long arg = 0;
        bool ext = false;
        // The prefix carries the high 16 bits of the next instruction's argument. Prefix bytes 1,
        // 0 followed by argument bytes 2, 0 give 65536 | 2 = 65538. Both print as one line at the
        // prefix's offset, and the bound ensures that the real opcode byte is present too.
        if (op == EXTENDED_ARG && i + 2 < len) {
            arg = (long)(code[i] | (code[i + 1] << 8)) << 16;
            i += 2;
            op = code[i++];
            ext = true;
        }
        const char *name = _UmOpcode_Name(op);
        out += std::to_string(start) + " ";
        if (ext)
            out += "EXT ";
        out += name != nullptr ? name : ("<" + std::to_string(op) + ">");
        if (op >= HAVE_ARGUMENT) {
            if (i + 1 >= len + 1) {
                out += " <truncated>\n";
                break;
            }
            arg |= code[i] | (code[i + 1] << 8);
            i += 2;
            out += " " + std::to_string(arg);
            std::string meaning;
            switch (op) {
            case LOAD_CONST:
                if (arg < UmTuple_GET_SIZE(co->co_consts)) {
                    UmObject *v = UmTuple_GET_ITEM(co->co_consts, arg);
                    meaning = UmCode_Check(v)
                                  ? "code " + std::string(UmString_AS_STRING(
                                                  ((UmCodeObject *)v)->co_name))
                                  : repr_text(v);
                }
                break;
            case LOAD_NAME:
            case STORE_NAME:
            case DELETE_NAME:
            case LOAD_GLOBAL:
            case STORE_GLOBAL:
            case DELETE_GLOBAL:
            case LOAD_ATTR:
            case STORE_ATTR:
            case DELETE_ATTR:
            case IMPORT_NAME:
            case IMPORT_FROM:
                if (arg < UmTuple_GET_SIZE(co->co_names))
                    meaning = UmString_AS_STRING(UmTuple_GET_ITEM(co->co_names, arg));
                break;
            case LOAD_FAST:
            case STORE_FAST:
            case DELETE_FAST:
                if (arg < UmTuple_GET_SIZE(co->co_varnames))
                    meaning = UmString_AS_STRING(UmTuple_GET_ITEM(co->co_varnames, arg));
                break;
            case LOAD_CLOSURE:
            case LOAD_DEREF:
            case STORE_DEREF:
                // Cell and free variables share one numbering, cells first. With two cells,
                // argument 3 means co_freevars[1].
                if (arg < ncells)
                    meaning = UmString_AS_STRING(UmTuple_GET_ITEM(co->co_cellvars, arg));
                else if (arg - ncells < UmTuple_GET_SIZE(co->co_freevars))
                    meaning =
                        UmString_AS_STRING(UmTuple_GET_ITEM(co->co_freevars, arg - ncells));
                break;
            case COMPARE_OP:
                if (arg >= 0 && arg <= 11)
                    meaning = compare_names[arg];
                break;
            case FOR_ITER:
            case JUMP_FORWARD:
            case JUMP_IF_FALSE:
            case JUMP_IF_TRUE:
            case SETUP_LOOP:
            case SETUP_EXCEPT:
            case SETUP_FINALLY:
                // These jumps are relative to the next instruction, and i has already moved past
                // the argument. A jump at offset 6 with argument 4 has i = 9 and prints "to 13".
                meaning = "to " + std::to_string(i + arg);
                break;
            default:
                break;
            }
            if (!meaning.empty())
                out += " (" + meaning + ")";
        }
        out += "\n";
    }
    return out;
}

// The returned pointer is borrowed from co's constants, so co must stay alive while it is used.
UmCodeObject *nested_code(UmCodeObject *co, int which) {
    for (int i = 0; i < UmTuple_GET_SIZE(co->co_consts); i++) {
        UmObject *v = UmTuple_GET_ITEM(co->co_consts, i);
        // The count drops only at code objects, because the type test comes first. In (None, code
        // a, 1, code b), which = 1 passes over a and returns b.
        if (UmCode_Check(v) && which-- == 0)
            return (UmCodeObject *)v;
    }
    ADD_FAILURE() << "no nested code object";
    return nullptr;
}

std::string field_repr(UmCodeObject *co, const char *field) {
    if (strcmp(field, "co_consts") == 0) {
        // Nested code objects show by name: their repr holds an address.
        std::string out = "(";
        int n = UmTuple_GET_SIZE(co->co_consts);
        for (int i = 0; i < n; i++) {
            UmObject *v = UmTuple_GET_ITEM(co->co_consts, i);
            if (i > 0)
                out += ", ";
            if (UmCode_Check(v))
                out += std::string("<code ") +
                       UmString_AS_STRING(((UmCodeObject *)v)->co_name) + ">";
            else
                out += um_repr(v);
        }
        // A single constant gets a trailing comma, as in a tuple's own repr; no constants give
        // "()".
        return out + (n == 1 ? ",)" : ")");
    }
    UmRef v(UmObject_GetAttrString((UmObject *)co, field));
    if (!v) {
        // The failed lookup leaves an exception set, which must not leak into later calls.
        UmErr_Clear();
        return "<missing>";
    }
    return um_repr(v.get());
}

// Consumes the pending exception and leaves none set. With nothing pending, the result keeps its
// default values.
CompileError take_compile_error() {
    CompileError e;
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    if (type == nullptr)
        return e;
    // The fetched value may not be an instance yet, and its attributes are read below. Normalizing
    // can replace all three pointers, so the owning references are made only afterwards.
    UmErr_NormalizeException(&type, &value, &tb);
    UmRef t(type), v(value), b(tb);
    UmRef name(UmObject_GetAttrString(type, "__name__"));
    if (name && UmString_Check(name.get()))
        e.type = UmString_AS_STRING(name.get());
    UmErr_Clear();
    if (v && v.get() != Um_None) {
        UmRef msg(UmObject_GetAttrString(v.get(), "msg"));
        // Exceptions without a msg attribute fall back to their str() text.
        if (!msg) {
            UmErr_Clear();
            msg.reset(UmObject_Str(v.get()));
        }
        if (msg && UmString_Check(msg.get()))
            e.msg = UmString_AS_STRING(msg.get());
        // Each lookup may fail and set a new exception, so it is cleared before the next one.
        UmErr_Clear();
        UmRef line(UmObject_GetAttrString(v.get(), "lineno"));
        if (line && UmInt_Check(line.get()))
            e.lineno = (int)UmInt_AS_LONG(line.get());
        UmErr_Clear();
        UmRef file(UmObject_GetAttrString(v.get(), "filename"));
        if (file && UmString_Check(file.get()))
            e.filename = UmString_AS_STRING(file.get());
        UmErr_Clear();
    }
    return e;
}

// Expects compilation to fail; success is itself a test failure, and the unwanted code object is
// released.
CompileError compile_error(const char *src, int start, UmCompilerFlags *flags) {
    UmCodeObject *co = compile_source(src, start, flags);
    if (co != nullptr) {
        Um_DECREF(co);
        ADD_FAILURE() << "compiled without error: " << src;
        return CompileError();
    }
    return take_compile_error();
}

std::string lnotab_pairs(UmCodeObject *co) {
    std::string out;
    // Bytes are read as unsigned so that increments above 127 do not print as negative. Bytes 0,
    // 1, 6, 1 become "(0,1) (6,1)".
    const unsigned char *p =
        reinterpret_cast<const unsigned char *>(UmString_AS_STRING(co->co_lnotab));
    int n = UmString_GET_SIZE(co->co_lnotab);
    for (int i = 0; i + 1 < n; i += 2) {
        if (!out.empty())
            out += " ";
        out += "(" + std::to_string(p[i]) + "," + std::to_string(p[i + 1]) + ")";
    }
    return out;
}

void check_code_case(const CodeCase &c) {
    SCOPED_TRACE(std::string(c.src) + " [" + c.path + "]" + (c.optimize ? "" : " unoptimised"));
    int saved = _UmCompile_OptimizeCode;
    _UmCompile_OptimizeCode = c.optimize;
    UmRef top((UmObject *)compile_source(c.src, c.start));
    // The optimizer switch is global, so it is restored before any early return can carry it into
    // other tests.
    _UmCompile_OptimizeCode = saved;
    if (!top) {
        ADD_FAILURE() << take_compile_error().msg;
        return;
    }
    UmCodeObject *co = (UmCodeObject *)top.get();
    // The path picks a nested code object at each level: "1.0" takes the second one in the module,
    // then the first inside that. An empty path checks the module's own code. atoi stops at the
    // dot, and the inner loop then skips the digits it read.
    for (const char *p = c.path; *p != '\0' && co != nullptr;) {
        co = nested_code(co, atoi(p));
        while (*p != '\0' && *p != '.')
            p++;
        if (*p == '.')
            p++;
    }
    // nested_code has already recorded the failure.
    if (co == nullptr)
        return;
    // Non-fatal checks let one run show every field that differs.
    EXPECT_EQ(disassemble(co), c.code);
    EXPECT_EQ(field_repr(co, "co_consts"), c.consts);
    EXPECT_EQ(field_repr(co, "co_names"), c.names);
    EXPECT_EQ(field_repr(co, "co_varnames"), c.varnames);
    EXPECT_EQ(field_repr(co, "co_cellvars"), c.cellvars);
    EXPECT_EQ(field_repr(co, "co_freevars"), c.freevars);
    EXPECT_EQ(co->co_argcount, c.argcount);
    EXPECT_EQ(co->co_flags, c.flags);
    EXPECT_EQ(co->co_stacksize, c.stacksize);
    EXPECT_EQ(lnotab_pairs(co), c.lnotab);
}
