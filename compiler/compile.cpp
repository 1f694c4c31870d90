// The compiler core: the compiling unit, emission of instructions with
// forward-jump chains, the line-number table, the constants and names
// tables, the choice of name instructions by scope, error reporting, the
// decoding of literals, symbol loading and the compile driver.
#define UM_SOURCE_FILE "compiler/compile"
#include "compile_impl.h"

#include <errno.h>
#include <limits.h>

#include <utility>

#include "mangle.h"
#include "umref.hpp"

// A nonzero value makes unit_make_code pass the finished bytecode through com_optimize_code before
// copying it; with zero the emitted bytes are used as they are.
int _UmCompile_OptimizeCode = 1;

// ---------------------------------------------------------------------------
// Byte buffers

namespace {

// Must stay above zero, because buffer_reserve grows a buffer by doubling its capacity.
constexpr int UNIT_BUFFER_START = 1000;

// Sets no exception on failure; unit_init raises MemoryError once it has tried to build the whole
// unit.
bool buffer_init(UmByteBuffer *b) {
    b->data = static_cast<unsigned char *>(UmMem_Malloc(UNIT_BUFFER_START));
    b->len = 0;
    b->cap = b->data != nullptr ? UNIT_BUFFER_START : 0;
    return b->data != nullptr;
}

// A null data pointer afterwards marks the buffer as lost: com_emit_byte, com_add_lnotab and
// com_backpatch then do nothing, and unit_make_code refuses to build a code object.
void buffer_free(UmByteBuffer *b) {
    UmMem_Free(b->data);
    b->data = nullptr;
    b->len = b->cap = 0;
}

// Makes room for n more bytes by doubling; false (and the buffer is gone)
// when memory runs out.
bool buffer_reserve(UmByteBuffer *b, int n) {
    if (b->data == nullptr)
        return false;
    // Subtracting n from the capacity avoids an overflow that len + n could have. With cap 1000, a
    // length of 999 still takes one byte; at 1000 the capacity goes to 2000.
    if (b->len <= b->cap - n)
        return true;
    int cap = b->cap;
    while (cap - n < b->len) {
        // Doubling anything above half of INT_MAX would overflow the int capacity.
        if (cap > INT_MAX / 2) {
            buffer_free(b);
            return false;
        }
        cap *= 2;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and b->data is still needed to free it.
    auto *p = static_cast<unsigned char *>(UmMem_Realloc(b->data, static_cast<size_t>(cap)));
    if (p == nullptr) {
        buffer_free(b);
        return false;
    }
    b->data = p;
    b->cap = cap;
    return true;
}

// Counts a memory failure of the unit, reporting MemoryError unless an
// earlier error is already pending.
void unit_no_memory(UmCompileUnit *c) {
    // Counted even when an exception is already pending, since com_compile_tree decides by this
    // count whether a code object may be made.
    c->cu_error_count++;
    if (!UmErr_Occurred())
        UmErr_NoMemory();
}

}  // namespace

// ---------------------------------------------------------------------------
// Emission

void com_emit_byte(UmCompileUnit *c, int byte) {
    // After a lost buffer further bytes are dropped silently: the failure was counted when it
    // happened, so emitters need not check for errors after each byte.
    UmByteBuffer *b = &c->cu_code;
    if (b->data == nullptr)
        return;
    if (!buffer_reserve(b, 1)) {
        unit_no_memory(c);
        return;
    }
    b->data[b->len++] = static_cast<unsigned char>(byte & 0xff);
}

// Stores the low byte first, the order com_backpatch reads back: 0x1234 becomes 0x34, 0x12.
static void com_emit_int16(UmCompileUnit *c, unsigned int x) {
    com_emit_byte(c, static_cast<int>(x & 0xff));
    com_emit_byte(c, static_cast<int>((x >> 8) & 0xff));
}

void com_emit_oparg(UmCompileUnit *c, int opcode, int arg) {
    // The test uses the arithmetic shift: negative arguments get a prefix
    // too. Unsigned arithmetic gives the same bytes.
    unsigned int u = static_cast<unsigned int>(arg);
    // An argument above 16 bits is split over two instructions. For 70000 (0x11170) the high part
    // 1 goes out as EXTENDED_ARG 01 00, then the opcode follows with 70 11, six bytes in all.
    unsigned int ext = u >> 16;
    if (ext != 0) {
        com_emit_byte(c, EXTENDED_ARG);
        com_emit_int16(c, ext);
        u &= 0xFFFF;
    }
    com_emit_byte(c, opcode);
    com_emit_int16(c, u);
}

// The chain is threaded through the argument fields of its jumps, newest
// first: each field holds the distance back to the previous one (0 ends
// the chain) until the chain is resolved.
void com_emit_forward_jump(UmCompileUnit *c, int opcode, int *chain) {
    // The opcode goes out first, so the recorded position is that of the argument field. It is at
    // least 1 as long as the buffer exists, which lets 0 stand for an empty chain.
    com_emit_byte(c, opcode);
    int here = c->cu_code.len;
    int anchor = *chain;
    *chain = here;
    // With argument fields at 11 and then 31, the first jump stores 0 and the second stores 20,
    // and the chain variable ends up at 31.
    int link = anchor == 0 ? 0 : here - anchor;
    // A negative link can arise after a memory failure, which resets the code length to 0 while
    // the chain still holds an older position.
    if (link < 0 || link > 0xFFFF) {
        // Every older jump of the chain must reach past this one, so the
        // chain cannot be resolved; a cut link keeps the walk in bounds.
        com_report_error(c, UmExc_SystemError, "com_backpatch: offset too large");
        link = 0;
    }
    com_emit_int16(c, static_cast<unsigned int>(link));
}

// Makes every jump on the chain land at the current end of the code, so it must be called just
// before the target instruction is emitted. Distances count from the byte after the two-byte
// field. With fields at 31 and 11 and the target at 50, the first gets 50 - 33 = 17, the link 20
// leads to 11, and that one gets 50 - 13 = 37.
void com_backpatch(UmCompileUnit *c, int chain) {
    UmByteBuffer *b = &c->cu_code;
    if (chain == 0 || b->data == nullptr)
        return;
    int target = b->len;
    int p = chain;
    for (;;) {
        // A field follows its opcode and takes two bytes, so valid positions run from 1 to len -
        // 2. The test keeps a damaged chain from reading or writing outside the buffer.
        if (p < 1 || p > b->len - 2) {
            com_report_error(c, UmExc_SystemError, "com_backpatch: offset too large");
            return;
        }
        // The link has to be read before the distance overwrites it in the same two bytes;
        // otherwise the rest of the chain would be lost.
        int link = b->data[p] | (b->data[p + 1] << 8);
        int dist = target - (p + 2);
        if (dist < 0 || dist > 0xFFFF) {
            com_report_error(c, UmExc_SystemError, "com_backpatch: offset too large");
            return;
        }
        b->data[p] = static_cast<unsigned char>(dist & 0xff);
        b->data[p + 1] = static_cast<unsigned char>(dist >> 8);
        if (link == 0)
            return;
        p -= link;
    }
}

// ---------------------------------------------------------------------------
// Line-number table

static void com_add_lnotab(UmCompileUnit *c, int addr, int line) {
    // Appends one pair: the bytes of code to advance, then the lines to advance. Splitting larger
    // steps is left to com_set_line.
    UmByteBuffer *b = &c->cu_lnotab;
    if (b->data == nullptr)
        return;
    if (!buffer_reserve(b, 2)) {
        unit_no_memory(c);
        return;
    }
    b->data[b->len++] = static_cast<unsigned char>(addr & 0xff);
    b->data[b->len++] = static_cast<unsigned char>(line & 0xff);
}

// Call this before emitting the code of a line, because the table entry applies from the current
// end of the code onwards. It also sets cu_line, which com_report_error uses for locations.
void com_set_line(UmCompileUnit *c, int lineno) {
    c->cu_line = lineno;
    // The first line is the base that UmCode_Addr2Line starts from. It goes into the code object
    // itself and needs no pair.
    if (c->cu_firstlineno == 0) {
        c->cu_firstlineno = c->cu_lnotab_line = lineno;
        return;
    }
    int da = c->cu_code.len - c->cu_lnotab_addr;
    // Lines may step back (the line byte then holds the low eight bits of
    // the negative step); the difference is made without overflow.
    long long dl = static_cast<long long>(lineno) - c->cu_lnotab_line;
    // Remembers where the pairs of this call begin, so that com_strip_line can cut them off as a
    // group.
    c->cu_lnotab_group = c->cu_lnotab.len;
    // Each byte holds at most 255, so a long address step is split with line steps of zero: 300
    // bytes and 2 lines become (255, 0), (45, 2).
    while (da > 255) {
        com_add_lnotab(c, 255, 0);
        da -= 255;
    }
    // The remaining address step goes with the first line pair and the rest carry zero: 10 bytes
    // and 300 lines become (10, 255), (0, 45). The whole line step thus takes effect at one
    // address.
    while (dl > 255) {
        com_add_lnotab(c, da, 255);
        dl -= 255;
        da = 0;
    }
    if (da > 0 || dl > 0)
        com_add_lnotab(c, da, static_cast<int>(dl & 0xff));
    c->cu_lnotab_addr = c->cu_code.len;
    c->cu_lnotab_line = lineno;
}

// Takes back the pairs of the latest com_set_line when no code has been emitted since. A group
// that starts at the beginning of the table is left in place.
void com_strip_line(UmCompileUnit *c) {
    if (c->cu_code.len == c->cu_lnotab_addr && c->cu_lnotab_group > 0)
        c->cu_lnotab.len = c->cu_lnotab_group;
}

extern "C" int UmCode_Addr2Line(UmCodeObject *co, int addrq) {
    if (co == nullptr)
        return -1;
    // The sum is kept in 64 bits, so that a very long table cannot overflow it; the result is
    // clamped to INT_MAX at the end.
    long long line = co->co_firstlineno;
    UmObject *tab = co->co_lnotab;
    // Code objects built by scripts may carry any line table.
    if (tab == nullptr || !UmString_Check(tab))
        return static_cast<int>(line);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(UmString_AS_STRING(tab));
    // Halving drops an odd trailing byte, so the loop reads complete pairs.
    int size = UmString_GET_SIZE(tab) / 2;
    long long addr = 0;
    while (--size >= 0) {
        addr += *p++;
        if (addr > addrq)
            break;
        line += *p++;
    }
    if (line > INT_MAX)
        return INT_MAX;
    return static_cast<int>(line);
}

// ---------------------------------------------------------------------------
// Constants and names

static int com_table_add(UmCompileUnit *c, UmObject *list, UmObject *dict, UmObject *v) {
    // The type is part of the key so that equal values of different types, such as 1 and 1.0, get
    // separate entries instead of the second reusing the first one's constant.
    UmRef key(UmTuple_Pack(2, v, reinterpret_cast<UmObject *>(v->ob_type)));
    if (!key) {
        // The 0 returned on failure is just a usable argument for the emitter; the error count
        // keeps the unit from becoming a code object.
        c->cu_error_count++;
        return 0;
    }
    // A value seen before returns its earlier index and the list is not extended, so indexes
    // already written into the code stay valid.
    UmObject *found = UmDict_GetItem(dict, key.get());
    if (found != nullptr)
        return static_cast<int>(UmInt_AsLong(found));
    // The size before the append is the position the new value will take.
    int n = UmList_Size(list);
    UmRef index(UmInt_FromLong(n));
    if (!index || UmList_Append(list, v) < 0) {
        c->cu_error_count++;
        return 0;
    }
    if (UmDict_SetItem(dict, key.get(), index.get()) < 0) {
        c->cu_error_count++;
        return 0;
    }
    return n;
}

// Constants and names share the same helper but have separate tables, so the same index may stand
// in both with different meanings.
int com_add_const(UmCompileUnit *c, UmObject *v) {
    return com_table_add(c, c->cu_consts, c->cu_const_index, v);
}

int com_add_name(UmCompileUnit *c, UmObject *v) {
    return com_table_add(c, c->cu_names, c->cu_name_index, v);
}

// The interned name after mangling with the unit's class, or null (error
// counted) when the name is missing or cannot be made.
static UmObject *mangled_name(UmCompileUnit *c, const char *name) {
    // com_emit_dotted_name_op passes null after it has reported an error, so no new exception is
    // set here.
    if (name == nullptr) {
        c->cu_error_count++;
        return nullptr;
    }
    // The local buffer may replace the name only until the end of this function, which is why a
    // string object is made from it before returning.
    char buffer[UM_MANGLE_LEN];
    if (_UmCompile_Mangle(c->cu_mangle_class, name, buffer, sizeof buffer))
        name = buffer;
    UmObject *v = UmString_InternFromString(name);
    if (v == nullptr)
        c->cu_error_count++;
    return v;
}

void com_emit_name_op(UmCompileUnit *c, int opcode, const char *name) {
    // The placeholder 255 is emitted when the name fails, so emission can carry on; the error has
    // been counted and the code will not be used.
    int i = 255;
    UmRef v(mangled_name(c, name));
    if (v)
        i = com_add_name(c, v.get());
    com_emit_oparg(c, opcode, i);
}

// Attribute and import names: "*", a NAME, or a dotted_name joined with
// dots into a 1000-byte buffer.
void com_emit_dotted_name_op(UmCompileUnit *c, int opcode, const UmNode *n) {
    if (TYPE(n) == STAR) {
        com_emit_name_op(c, opcode, "*");
        return;
    }
    if (TYPE(n) != dotted_name) {
        com_emit_name_op(c, opcode, STR(n));
        return;
    }
    char buffer[1000];
    size_t used = 0;
    const char *name = buffer;
    buffer[0] = '\0';
    // Names and dots alternate among the children, so every second one is read: a.b.c has five
    // children, and 0, 2 and 4 are copied with dots put between them.
    for (int i = 0; i < NCH(n); i += 2) {
        const char *s = STR(CHILD(n, i));
        size_t len = s != nullptr ? strlen(s) : 0;
        // The two bytes held back are for the joining dot and the terminator: at most 998
        // characters, plus a dot, plus the zero byte fill the 1000 bytes exactly.
        if (used + len > sizeof buffer - 2) {
            com_report_error(c, UmExc_MemoryError, "dotted_name too long");
            name = nullptr;
            break;
        }
        if (used > 0)
            buffer[used++] = '.';
        memcpy(buffer + used, s, len);
        used += len;
        buffer[used] = '\0';
    }
    com_emit_name_op(c, opcode, name);
}

// Expects the mangled name. Cells are tested first because a local used by a nested function
// stands in both cu_cellvars and cu_locals, and must be reached through its cell. Locals come
// before free names for the class case, where a name can be in both.
int com_scope_of(UmCompileUnit *c, const char *name) {
    if (UmDict_GetItemString(c->cu_cellvars, name) != nullptr)
        return CELL;
    if (UmDict_GetItemString(c->cu_locals, name) != nullptr)
        return LOCAL;
    if (UmDict_GetItemString(c->cu_freevars, name) != nullptr)
        return FREE;
    // com_load_symbols stores None for names declared global and True for names merely found to be
    // global; that value is the only mark that tells the two apart.
    UmObject *v = UmDict_GetItemString(c->cu_globals, name);
    if (v != nullptr)
        return v == Um_None ? GLOBAL_EXPLICIT : GLOBAL_IMPLICIT;
    // The symbol table and the code generator disagree: the compiler is
    // broken, not the program.
    UmSymtableEntryObject *ste = c->cu_symtable->st_cur;
    UmRef id(ste != nullptr ? UmObject_Repr(ste->ste_id) : nullptr);
    UmRef syms(ste != nullptr ? UmObject_Repr(ste->ste_symbols) : nullptr);
    UmRef locs(UmObject_Repr(c->cu_locals));
    UmRef globs(UmObject_Repr(c->cu_globals));
    // A repr that could not be made is shown as a question mark, so the report itself does not
    // fail on a null reference.
    auto text = [](const UmRef &r) {
        return r && UmString_Check(r.get()) ? UmString_AS_STRING(r.get()) : "?";
    };
    char buf[350];
    UmOS_snprintf(buf, sizeof buf,
                  "unknown scope for %.100s in %.100s(%s) in %s\nsymbols: %s\nlocals: %s\n"
                  "globals: %s\n",
                  name, c->cu_name, text(id), c->cu_filename, text(syms), text(locs),
                  text(globs));
    // The call must not return, as the function has no scope value to give after it.
    Um_FatalError(buf);
}

// Slot numbers start at 0, which leaves -1 free to mean that the name is not in the dict.
static int lookup_arg(UmObject *dict, UmObject *name) {
    UmObject *v = UmDict_GetItem(dict, name);
    if (v == nullptr)
        return -1;
    return static_cast<int>(UmInt_AsLong(v));
}

// Picks the instruction in two steps: the scope of the name chooses the access method, and the
// kind (load, store or delete) chooses the opcode within it. The argument is then an index into
// the names table or a slot number, depending on the access method.
void com_emit_var_op(UmCompileUnit *c, int kind, const char *name) {
    int op = 0;
    int i = 255;
    // Tested before mangling and scope lookup, so None is refused whatever the symbol table says
    // about it. Loading it goes on as for other names.
    if (kind != ACCESS_LOAD && name != nullptr && strcmp(name, "None") == 0) {
        com_report_error(c, UmExc_SyntaxError,
                         kind == ACCESS_STORE ? "assignment to None" : "deleting None");
        com_emit_oparg(c, op, i);
        return;
    }
    UmRef v(mangled_name(c, name));
    if (!v) {
        com_emit_oparg(c, op, i);
        return;
    }
    const char *mname = UmString_AS_STRING(v.get());
    // The order must match the rows of the opcodes table below, which is indexed by this value.
    enum { BY_NAME, FAST, GLOBAL, CLOSURE } access = BY_NAME;
    int scope = com_scope_of(c, mname);
    switch (scope) {
    case LOCAL:
        // Numbered slots are for function bodies; a local of a module or class body stays BY_NAME.
        if (c->cu_symtable->st_cur->ste_type == TYPE_FUNCTION)
            access = FAST;
        break;
    case GLOBAL_EXPLICIT:
        access = GLOBAL;
        break;
    case GLOBAL_IMPLICIT:
        // Without CO_OPTIMIZED the function may gain locals at run time through import * or exec,
        // so an implicit global must still be looked up by name. An explicit global needs no such
        // care.
        if (c->cu_flags & CO_OPTIMIZED)
            access = GLOBAL;
        break;
    case FREE:
    case CELL:
        access = CLOSURE;
        break;
    }
    // This index serves BY_NAME and GLOBAL access; for fast locals, free variables and cells it is
    // replaced by the slot number just below.
    i = com_add_name(c, v.get());
    if (access == FAST)
        i = lookup_arg(c->cu_locals, v.get());
    else if (scope == FREE)
        i = lookup_arg(c->cu_freevars, v.get());
    else if (scope == CELL)
        i = lookup_arg(c->cu_cellvars, v.get());
    // The scope and the slot dicts disagree, so a placeholder instruction is emitted and the error
    // counted.
    if (i == -1) {
        c->cu_error_count++;
        com_emit_oparg(c, 0, 255);
        return;
    }
    // Columns follow the access kind. The 0 in the last row is a placeholder, since deleting a
    // closure variable is reported as an error before the table is read.
    static const int opcodes[4][3] = {
        {LOAD_NAME, STORE_NAME, DELETE_NAME},
        {LOAD_FAST, STORE_FAST, DELETE_FAST},
        {LOAD_GLOBAL, STORE_GLOBAL, DELETE_GLOBAL},
        {LOAD_DEREF, STORE_DEREF, 0},
    };
    if (access == CLOSURE && kind == ACCESS_DELETE) {
        char buf[500];
        UmOS_snprintf(buf, sizeof buf,
                      "can not delete variable '%.400s' referenced in nested scope", mname);
        com_report_error(c, UmExc_SyntaxError, buf);
        i = 255;
    }
    op = opcodes[access][kind];
    com_emit_oparg(c, op, i);
}

// Emits one LOAD_CLOSURE for each free variable of the inner code object, in the order of its
// co_freevars. Returns 1 when cells were pushed and 0, with nothing emitted, when the inner code
// needs none, so the caller knows which it got.
int com_make_closure(UmCompileUnit *c, UmCodeObject *co) {
    int nfree = UmTuple_GET_SIZE(co->co_freevars);
    if (nfree == 0)
        return 0;
    for (int i = 0; i < nfree; i++) {
        UmObject *name = UmTuple_GET_ITEM(co->co_freevars, i);
        // A class whose method has a free variable named like a class
        // variable holds the name as free and local: the closure takes it.
        int scope = com_scope_of(c, UmString_AS_STRING(name));
        // One index serves both kinds because com_load_symbols numbers the free variables after
        // the cells.
        int arg = scope == CELL ? lookup_arg(c->cu_cellvars, name)
                                : lookup_arg(c->cu_freevars, name);
        if (arg == -1) {
            UmRef nr(UmObject_Repr(name));
            UmRef fr(UmObject_Repr(co->co_freevars));
            fprintf(stderr, "lookup %s in %s %d %d\nfreevars of %s: %s\n",
                    nr ? UmString_AS_STRING(nr.get()) : "?", c->cu_name, scope, arg,
                    UmString_AS_STRING(co->co_name), fr ? UmString_AS_STRING(fr.get()) : "?");
            Um_FatalError("com_make_closure()");
        }
        com_emit_oparg(c, LOAD_CLOSURE, arg);
    }
    // Each of the instructions above leaves one cell on the stack, so the depth rises by the
    // number of free variables.
    com_stack_push(c, nfree);
    return 1;
}

// ---------------------------------------------------------------------------
// Stack accounting, block stack, errors

void com_stack_push(UmCompileUnit *c, int n) {
    // Counts are bounded by the code length, far below the int range.
    c->cu_stack_depth += n;
    // The highest depth reached is what unit_make_code passes on as the stack size, so every
    // emitter that pushes has to account for it.
    if (c->cu_stack_depth > c->cu_stack_max)
        c->cu_stack_max = c->cu_stack_depth;
}

void com_stack_pop(UmCompileUnit *c, int n) {
    // The depth stops at zero instead of going negative, which would make later pushes understate
    // the maximum.
    if (c->cu_stack_depth < n)
        c->cu_stack_depth = 0;
    else
        c->cu_stack_depth -= n;
}

// When the limit is reached nothing is stored and the depth stays as it was, so the matching pop
// will not find its type on top.
void com_block_push(UmCompileUnit *c, int type) {
    if (c->cu_block_depth >= UM_MAXBLOCKS) {
        com_report_error(c, UmExc_SystemError, "too many statically nested blocks");
        return;
    }
    c->cu_blocks[c->cu_block_depth++] = type;
}

void com_block_pop(UmCompileUnit *c, int type) {
    if (c->cu_block_depth > 0)
        c->cu_block_depth--;
    // A mismatch is reported only if no error was counted before, because a refused push or an
    // abandoned statement can leave the block stack uneven by itself.
    if (c->cu_blocks[c->cu_block_depth] != type && c->cu_error_count == 0)
        com_report_error(c, UmExc_SystemError, "bad block pop");
}

// The first error reported is the one the user sees: a report made while
// an exception is pending is counted but does not replace it.
void com_report_error(UmCompileUnit *c, UmObject *exc, const char *msg) {
    // parse_string_literal may run without a unit; then there is no line or file to attach and no
    // count to raise.
    if (c == nullptr) {
        if (!UmErr_Occurred())
            UmErr_SetString(exc, msg);
        return;
    }
    c->cu_error_count++;
    if (UmErr_Occurred())
        return;
    // Without a known line, or for interactive input, the exception carries the message alone.
    if (c->cu_line < 1 || c->cu_interactive) {
        UmErr_SetString(exc, msg);
        return;
    }
    // A SyntaxError is built with its full value, the message and a tuple of file name, line, None
    // and source text, so it can show the offending line.
    if (exc == UmExc_SyntaxError) {
        UmObject *text = UmErr_ProgramText(c->cu_filename, c->cu_line);
        if (text == nullptr) {
            text = Um_None;
            // textref will release one reference, so the shared None needs one taken for it, just
            // as a text object brings its own.
            Um_INCREF(text);
        }
        UmRef textref(text);
        UmRef loc(Um_BuildValue("(ziOO)", c->cu_filename, c->cu_line, Um_None, text));
        UmRef m(UmString_FromString(msg));
        UmRef v(loc && m ? UmTuple_Pack(2, m.get(), loc.get()) : nullptr);
        if (v)
            UmErr_SetObject(exc, v.get());
        return;
    }
    UmErr_SetString(exc, msg);
    UmErr_SyntaxLocation(c->cu_filename, c->cu_line);
}

// ---------------------------------------------------------------------------
// Literals

UmObject *parse_number_literal(const char *text) {
    // The integer conversion is tried first, and where it stops decides the type. "12" is used up
    // and gives an int, "1.5" stops at the dot and gives a float, and "3j" stops at the suffix and
    // gives a complex with imaginary part 3.
    size_t len = strlen(text);
    // An empty text is sent away here because the next step reads the character before the
    // terminator.
    if (len == 0 || len > static_cast<size_t>(INT_MAX))
        return UmLong_FromString(const_cast<char *>(text), nullptr, 0);
    char *s = const_cast<char *>(text);
    char last = s[len - 1];
    if (last == 'l' || last == 'L')
        return UmLong_FromString(s, nullptr, 0);
    char *end = s;
    long x;
    // Cleared beforehand because a successful conversion does not reset it, and an old value would
    // look like an overflow.
    errno = 0;
    if (s[0] == '0') {
        // Read as unsigned so the full width of a long is accepted. Where long has 32 bits,
        // 0xFFFFFFFF turns into -1 by the cast; the test below catches this and makes the long
        // integer 4294967295 instead.
        x = static_cast<long>(UmOS_strtoul(s, &end, 0));
        // Hexadecimal and octal literals that do not fit a signed int.
        if (x < 0 && errno == 0)
            return UmLong_FromString(s, nullptr, 0);
    } else {
        x = UmOS_strtol(s, &end, 0);
    }
    if (*end == '\0') {
        // The digits were valid but did not fit a C long, so the text is converted again without a
        // size limit.
        if (errno != 0)
            return UmLong_FromString(s, nullptr, 0);
        return UmInt_FromLong(x);
    }
    if (last == 'j' || last == 'J') {
        UmComplexValue cv;
        cv.real = 0.0;
        cv.imag = UmOS_ascii_atof(s);
        return UmComplex_FromCComplex(cv);
    }
    return UmFloat_FromDouble(UmOS_ascii_atof(s));
}

namespace {

// Unicode literal content in a source encoding other than Latin-1: rewrites
// the (UTF-8) bytes so that the escape codec reads them right: a backslash
// before a non-ASCII byte becomes the escape of a backslash, and every run
// of non-ASCII bytes becomes \uXXXX escapes of its UTF-16 units.
UmObject *rewrite_unicode_source(const char *s, int len) {
    // Keeps the fourfold allocation below within the int range.
    if (len > INT_MAX / 4) {
        UmErr_NoMemory();
        return nullptr;
    }
    // "\X" for a 2-byte X becomes "\u005c\uHHLL": 12 bytes for 3.
    UmRef u(UmString_FromStringAndSize(nullptr, len * 4));
    if (!u)
        return nullptr;
    char *buf = UmString_AS_STRING(u.get());
    char *p = buf;
    const char *end = s + len;
    while (s < end) {
        // A backslash and the ordinary character after it are copied in the same round, so the
        // second backslash of a pair is not mistaken for the start of another escape.
        if (*s == '\\') {
            *p++ = *s++;
            if (s < end && (*s & 0x80)) {
                memcpy(p, "u005c", 5);
                p += 5;
            }
            // A backslash at the very end has no partner; stopping here avoids reading past the
            // content.
            if (s >= end)
                break;
        }
        if (*s & 0x80) {
            const char *t = s;
            // The whole run is decoded in one go, so a multi-byte character is not split.
            while (s < end && (*s & 0x80))
                s++;
            UmRef w(UmUnicode_DecodeUTF8(t, static_cast<int>(s - t), nullptr));
            if (!w)
                return nullptr;
            const Um_UNICODE *units = UmUnicode_AS_UNICODE(w.get());
            int n = UmUnicode_GET_SIZE(w.get());
            static const char hex[] = "0123456789abcdef";
            for (int i = 0; i < n; i++) {
                unsigned int ch = units[i];
                *p++ = '\\';
                *p++ = 'u';
                *p++ = hex[(ch >> 12) & 0xf];
                *p++ = hex[(ch >> 8) & 0xf];
                *p++ = hex[(ch >> 4) & 0xf];
                *p++ = hex[ch & 0xf];
            }
        } else {
            *p++ = *s++;
        }
    }
    // Ownership leaves the reference holder first because the resize works through the pointer and
    // may put another object there.
    UmObject *raw = u.release();
    if (_UmString_Resize(&raw, static_cast<int>(p - buf)) < 0)
        return nullptr;
    return raw;
}

}  // namespace

// Takes a whole string token with its prefix and quotes and returns a new object. Without a unit
// it works too: no encoding is then assumed and no location is attached to errors. A failure
// leaves an exception set, but decoding errors are not counted here.
UmObject *parse_string_literal(UmCompileUnit *c, const char *text) {
    const char *encoding = c != nullptr ? c->cu_encoding : nullptr;
    const char *s = text;
    int quote = Um_CHARMASK(*s);
    bool rawmode = false, unicode = false;
    if ((quote >= 'a' && quote <= 'z') || (quote >= 'A' && quote <= 'Z') || quote == '_') {
        // The prefixes are taken in a fixed order, u before r. "ur" therefore passes, while "ru"
        // leaves the u where a quote is expected and ends in the internal-call error.
        if (quote == 'u' || quote == 'U') {
            quote = Um_CHARMASK(*++s);
            unicode = true;
        }
        if (quote == 'r' || quote == 'R') {
            quote = Um_CHARMASK(*++s);
            rawmode = true;
        }
    }
    if (quote != '\'' && quote != '\"') {
        UmErr_BadInternalCall();
        return nullptr;
    }
    s++;
    size_t len = strlen(s);
    if (len > static_cast<size_t>(INT_MAX)) {
        com_report_error(c, UmExc_OverflowError, "string to parse is too long");
        return nullptr;
    }
    // The decrement drops the closing quote from the length while checking that it matches the
    // opening one.
    if (len == 0 || s[--len] != quote) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // For '''ab''' the content starts as ''ab'' with length 6 once one quote is gone from each
    // end. Dropping two in front leaves 4, and dropping the two checked at the back leaves 2, the
    // text ab. Four is the least length, reached by an empty triple-quoted string.
    if (len >= 4 && s[0] == quote && s[1] == quote) {
        s += 2;
        len -= 2;
        if (s[len - 1] != quote || s[len - 2] != quote) {
            UmErr_BadInternalCall();
            return nullptr;
        }
        len -= 2;
    }
    int n = static_cast<int>(len);
    UmObject *v;
    // Um_UnicodeFlag makes literals without a prefix unicode as well.
    if (unicode || Um_UnicodeFlag) {
        UmRef rewritten;
        const char *buf = s;
        // With no encoding, or with iso-8859-1, the bytes go to the decoder unchanged. For any
        // other encoding the text at hand is UTF-8, and it is turned into plain ASCII escapes that
        // both the raw and the normal decoder understand.
        if (encoding != nullptr && strcmp(encoding, "iso-8859-1") != 0) {
            rewritten.reset(rewrite_unicode_source(s, n));
            if (!rewritten)
                return nullptr;
            buf = UmString_AS_STRING(rewritten.get());
            n = UmString_GET_SIZE(rewritten.get());
        }
        if (rawmode)
            v = UmUnicode_DecodeRawUnicodeEscape(buf, n, nullptr);
        else
            v = UmUnicode_DecodeUnicodeEscape(buf, n, nullptr);
        if (v == nullptr && c != nullptr)
            UmErr_SyntaxLocation(c->cu_filename, c->cu_line);
        return v;
    }
    // Byte strings must hold the bytes of the declared encoding, while the source text is held as
    // UTF-8. No conversion is needed when the two agree or for iso-8859-1.
    bool need_encoding = encoding != nullptr && strcmp(encoding, "utf-8") != 0 &&
                         strcmp(encoding, "iso-8859-1") != 0;
    // Without escapes to interpret, the content can be copied directly, or converted from UTF-8 to
    // the declared encoding in one step.
    if (rawmode || memchr(s, '\\', len) == nullptr) {
        if (need_encoding) {
            UmRef u(UmUnicode_DecodeUTF8(s, n, nullptr));
            if (!u)
                return nullptr;
            return UmUnicode_AsEncodedString(u.get(), encoding, nullptr);
        }
        return UmString_FromStringAndSize(s, n);
    }
    // Escapes and ordinary text have to be told apart while converting, so the encoding is handed
    // to the escape decoder instead of recoding the whole content afterwards.
    v = UmString_DecodeEscape(s, n, nullptr, 0, need_encoding ? encoding : nullptr);
    if (v == nullptr && c != nullptr)
        UmErr_SyntaxLocation(c->cu_filename, c->cu_line);
    return v;
}

// Joins the adjacent literals of an atom, which must have at least one child, and returns a new
// object. An error is left pending without raising the unit's count, so the caller counts it, as
// com_docstring does.
UmObject *parse_string_literals(UmCompileUnit *c, const UmNode *atom) {
    int n = NCH(atom);
    UmRef v(parse_string_literal(c, STR(CHILD(atom, 0))));
    if (!v || n == 1)
        return v.release();
    // Byte-string pieces are gathered and joined once; a unicode piece
    // turns the rest of the concatenation into unicode.
    for (int i = 1; i < n; i++) {
        UmRef s(parse_string_literal(c, STR(CHILD(atom, i))));
        if (!s)
            return nullptr;
        // For 'a' 'b' u'c' 'd' the run gathers b and then u'c', which ends it. The bytes are
        // joined to 'ab', the unicode piece makes it u'abc', and the outer loop adds d on its own.
        if (UmString_Check(v.get()) && UmString_Check(s.get())) {
            // Measure the run of byte-string pieces that starts here.
            size_t total = static_cast<size_t>(UmString_GET_SIZE(v.get())) +
                           static_cast<size_t>(UmString_GET_SIZE(s.get()));
            UmRef pieces(UmList_New(0));
            if (!pieces || UmList_Append(pieces.get(), s.get()) < 0)
                return nullptr;
            // After the loop j is the position of the unicode piece that ended the run, or n when
            // there was none.
            int j = i + 1;
            for (; j < n; j++) {
                UmRef t(parse_string_literal(c, STR(CHILD(atom, j))));
                if (!t)
                    return nullptr;
                if (UmList_Append(pieces.get(), t.get()) < 0)
                    return nullptr;
                if (!UmString_Check(t.get()))
                    break;
                total += static_cast<size_t>(UmString_GET_SIZE(t.get()));
            }
            // Checked on the size_t sum before it is cast to the int length of the new string.
            if (total > static_cast<size_t>(INT_MAX)) {
                UmErr_NoMemory();
                return nullptr;
            }
            int npieces = UmList_GET_SIZE(pieces.get());
            int nbytes = npieces;
            UmObject *tail = nullptr;
            if (j < n) {
                // The last piece gathered is the unicode one.
                nbytes = npieces - 1;
                // Not an own reference: the list keeps the piece alive until the end of this
                // block, where the last use is.
                tail = UmList_GET_ITEM(pieces.get(), npieces - 1);
            }
            UmRef joined(UmString_FromStringAndSize(nullptr, static_cast<int>(total)));
            if (!joined)
                return nullptr;
            char *p = UmString_AS_STRING(joined.get());
            memcpy(p, UmString_AS_STRING(v.get()), UmString_GET_SIZE(v.get()));
            p += UmString_GET_SIZE(v.get());
            for (int k = 0; k < nbytes; k++) {
                UmObject *piece = UmList_GET_ITEM(pieces.get(), k);
                memcpy(p, UmString_AS_STRING(piece), UmString_GET_SIZE(piece));
                p += UmString_GET_SIZE(piece);
            }
            v = std::move(joined);
            if (tail == nullptr)
                return v.release();
            UmRef u(UmUnicode_Concat(v.get(), tail));
            if (!u)
                return nullptr;
            v = std::move(u);
            // The pieces up to j are consumed, and the loop's own increment moves on to the one
            // after it.
            i = j;
            continue;
        }
        UmRef u(UmUnicode_Concat(v.get(), s.get()));
        if (!u)
            return nullptr;
        v = std::move(u);
    }
    return v.release();
}

// ---------------------------------------------------------------------------
// Tree queries

// Evaluates a literal for a truth test without disturbing an error that is
// already pending; a literal that fails to convert answers "not false".
static int literal_is_false(UmCompileUnit *c, const UmNode *n) {
    UmObject *et, *ev, *etb;
    // The pending error is set aside because the conversions below report failure through the same
    // error state.
    UmErr_Fetch(&et, &ev, &etb);
    int answer = 0;
    UmObject *v = TYPE(n) == NUMBER ? parse_number_literal(STR(n))
                                    : parse_string_literal(c, STR(n));
    if (v != nullptr) {
        // Comparing with 0 makes a truth test that fails count as not false as well.
        answer = UmObject_IsTrue(v) == 0;
        Um_DECREF(v);
    }
    // Drops any error the trial conversion raised before the old one is put back.
    UmErr_Clear();
    UmErr_Restore(et, ev, etb);
    return answer;
}

// These node types nest around every operand, and one with a single child adds no operator of its
// own.
bool com_is_expression_level(int type) {
    switch (type) {
    case test:
    case and_test:
    case not_test:
    case comparison:
    case expr:
    case xor_expr:
    case and_expr:
    case shift_expr:
    case arith_expr:
    case term:
    case factor:
    case power:
        return true;
    default:
        return false;
    }
}

// Goes down to the first node that means something: for a plain name down to its atom, but for a +
// b it stops at the arith_expr, which has three children.
const UmNode *com_skip_levels(const UmNode *n) {
    while (com_is_expression_level(TYPE(n)) && NCH(n) == 1)
        n = CHILD(n, 0);
    return n;
}

// The node a block or statement consists of when it begins with a plain
// operand: down through the first statement of a file or suite, the first
// part of a statement, an expression statement or list of one item and the
// one-child expression levels. The first node that is none of these (an
// atom, or a statement or expression of several parts); null for a block
// without statements.
static const UmNode *leading_operand(const UmNode *n) {
    for (;;) {
        n = com_skip_levels(n);
        switch (TYPE(n)) {
        case suite:
            // A suite on the same line as its header has one child, the statement itself. An
            // indented one also holds line and indent tokens, so its first stmt has to be searched
            // for.
            if (NCH(n) == 1) {
                n = CHILD(n, 0);
                continue;
            }
            [[fallthrough]];
        case file_input: {
            const UmNode *next = nullptr;
            for (int i = 0; i < NCH(n); i++) {
                if (TYPE(CHILD(n, i)) == stmt) {
                    next = CHILD(n, i);
                    break;
                }
            }
            if (next == nullptr)
                return nullptr;
            n = next;
            continue;
        }
        case stmt:
        case simple_stmt:
        case small_stmt:
            if (NCH(n) < 1)
                return n;
            n = CHILD(n, 0);
            continue;
        // More than one child means an assignment or a tuple, as in x = 1, which is not a plain
        // operand and is returned as it is.
        case expr_stmt:
        case testlist:
        case testlist1:
            if (NCH(n) == 1) {
                n = CHILD(n, 0);
                continue;
            }
            return n;
        default:
            return n;
        }
    }
}

// Accepts a condition or a whole block. An answer of 0 means not known to be false, so it must not
// be read as true.
int com_is_false_constant(UmCompileUnit *c, const UmNode *n) {
    n = leading_operand(n);
    if (n == nullptr)
        return 0;
    // One child means a bare name, number or string. A parenthesised (0) has three children, so it
    // is not looked into and counts as not known.
    if (TYPE(n) == atom && NCH(n) == 1)
        n = CHILD(n, 0);
    switch (TYPE(n)) {
    case NAME:
        // Other names can change at run time; __debug__ is fixed as false once optimization is on.
        return Um_OptimizeFlag && strcmp(STR(n), "__debug__") == 0;
    case NUMBER:
    case STRING:
        return literal_is_false(c, n);
    default:
        return 0;
    }
}

// Searches depth first and returns the first return statement that carries a value, or null. The
// walk covers all nested statements but not inner functions and classes.
const UmNode *com_find_return_value(const UmNode *n) {
    for (int i = 0; i < NCH(n); i++) {
        const UmNode *kid = CHILD(n, i);
        switch (TYPE(kid)) {
        case classdef:
        case funcdef:
        case lambdef:
            // Nested blocks have their own returns.
            break;
        case return_stmt:
            // A bare return has just its keyword as child; a second child is the value.
            if (NCH(kid) > 1)
                return kid;
            break;
        default:
            if (const UmNode *bad = com_find_return_value(kid))
                return bad;
        }
    }
    return nullptr;
}

const UmNode *com_raw_docstring(const UmNode *n) {
    n = leading_operand(n);
    // Returns the atom rather than the string token, so that parse_string_literals can join
    // adjacent pieces. An expression such as "a" + x stops at a higher node and is no docstring.
    if (n != nullptr && TYPE(n) == atom && NCH(n) >= 1 && TYPE(CHILD(n, 0)) == STRING)
        return n;
    return nullptr;
}

// The docstring value of a block body, or null: none (no error), none with
// -OO, or a literal that failed to decode (error pending).
UmObject *com_docstring(UmCompileUnit *c, const UmNode *n) {
    if (Um_OptimizeFlag > 1)
        return nullptr;
    const UmNode *atom_node = com_raw_docstring(n);
    if (atom_node == nullptr)
        return nullptr;
    // This is where a decoding failure is counted, which lets callers tell it from a missing
    // docstring.
    UmObject *doc = parse_string_literals(c, atom_node);
    if (doc == nullptr)
        c->cu_error_count++;
    return doc;
}

// ---------------------------------------------------------------------------
// Symbol loading

namespace {

// A flags value of a name that lives in an enclosing scope.
inline bool is_free(int f) {
    // Either the name is used or marked free without being bound in this scope, or the class flag
    // says a method needs it from outside even though the class may bind it too.
    return ((f & (USE | DEF_FREE)) && !(f & (DEF_LOCAL | DEF_PARAM | DEF_GLOBAL))) ||
           (f & DEF_FREE_CLASS);
}

// The first three members give the next unused number of their kind while com_load_symbols walks
// the names. The last counts names taken to be global without a declaration, which
// check_unoptimized needs.
struct SymbolCounts {
    int nlocals;
    int ncells;
    int nfrees;
    int nimplicit;
};

bool dict_set_int(UmObject *dict, UmObject *key, long value) {
    UmRef v(UmInt_FromLong(value));
    return v && UmDict_SetItem(dict, key, v.get()) == 0;
}

// Reports a symbol-loading error at the scope's line unless an earlier
// error is pending.
void load_error(UmSymtable *st, int lineno, const char *msg) {
    // Counted in the symbol table; the unit's own count rises in com_compile_tree when
    // com_load_symbols returns -1.
    st->st_errors++;
    if (UmErr_Occurred())
        return;
    UmErr_SetString(UmExc_SyntaxError, msg);
    UmErr_SyntaxLocation(st->st_filename, lineno);
}

// The second entry for names that need two places: locals that nested
// scopes use (cells), and free variables of methods that are also names
// of the class (free in the class too).
bool resolve_free(UmCompileUnit *c, UmObject *name, int flags, SymbolCounts *si) {
    // In a function a local or parameter gets a cell number here, in addition to its local slot. A
    // name not bound here is left to the free-variable branch of com_load_symbols.
    if (c->cu_symtable->st_cur->ste_type == TYPE_FUNCTION) {
        if (!(flags & (DEF_LOCAL | DEF_PARAM)))
            return true;
        return dict_set_int(c->cu_cellvars, name, si->ncells++);
    }
    // Flipping the class flag asks whether the name would be free even without it. If so, the main
    // loop numbers it and doing it here too would use up two slots. A class variable that is also
    // free in a method fails the test and gets its free slot here.
    if (is_free(flags ^ DEF_FREE_CLASS) || flags == DEF_FREE_CLASS)
        return true;
    return dict_set_int(c->cu_freevars, name, si->nfrees++);
}

// Puts the cells that are parameters first, in parameter order. -1 on
// failure.
int cellvar_offsets(UmObject **cellvars, int argcount, UmObject *varnames, int flags) {
    // com_load_symbols has taken the * and ** parameters out of the argument count, but they stand
    // in varnames right after the others and can be cells too.
    if (flags & CO_VARARGS)
        argcount++;
    if (flags & CO_VARKEYWORDS)
        argcount++;
    if (argcount > UmList_GET_SIZE(varnames))
        argcount = UmList_GET_SIZE(varnames);
    UmRef list(UmList_New(0));
    if (!list)
        return -1;
    // Walking backwards and inserting at the front keeps parameter order. For parameters a, b, c
    // with cells a, c and a local x, the list becomes a, c, and the numbers a 0, c 1, x 2.
    for (int i = argcount; --i >= 0;) {
        UmObject *v = UmList_GET_ITEM(varnames, i);
        if (UmDict_GetItem(*cellvars, v) != nullptr && UmList_Insert(list.get(), 0, v) < 0)
            return -1;
    }
    int nlist = UmList_GET_SIZE(list.get());
    // No parameter is a cell, so the numbers given before may stay.
    if (nlist == 0)
        return 0;
    UmRef d(UmDict_New());
    if (!d)
        return -1;
    for (int i = 0; i < nlist; i++) {
        UmObject *name = UmList_GET_ITEM(list.get(), i);
        if (!dict_set_int(d.get(), name, i))
            return -1;
    }
    int next = nlist;
    int pos = 0;
    UmObject *k, *v;
    while (UmDict_Next(*cellvars, &pos, &k, &v)) {
        if (UmDict_GetItem(d.get(), k) != nullptr)
            continue;
        if (!dict_set_int(d.get(), k, next++))
            return -1;
    }
    // The old dict is replaced once the new one is complete, so an earlier failure leaves the
    // caller's dict untouched.
    Um_DECREF(*cellvars);
    *cellvars = d.release();
    return 1;
}

// Refuses a function without fast locals (import * or bare exec) that has
// closures or is nested. 0, or -1 with SyntaxError.
int check_unoptimized(UmCompileUnit *c, UmSymtableEntryObject *ste, const SymbolCounts *si) {
    // Such a function is acceptable when it has no cells or free variables, holds no nested
    // function with free variables, and is not itself nested while using implicit globals.
    if (!(si->ncells || si->nfrees || ste->ste_child_free ||
          (ste->ste_nested && si->nimplicit)))
        return 0;
    const char *trailer = ste->ste_child_free ? "contains a nested function with free variables"
                                              : "is a nested function";
    const char *fname = UmString_AS_STRING(ste->ste_name);
    char buf[300];
    switch (ste->ste_optimized) {
    case OPT_IMPORT_STAR:
    case OPT_IMPORT_STAR | OPT_EXEC:
        // A qualified exec beside import * is allowed; the import is what
        // is refused.
        UmOS_snprintf(buf, sizeof buf,
                      "import * is not allowed in function '%.100s' because it %s", fname,
                      trailer);
        break;
    case OPT_EXEC | OPT_BARE_EXEC:
        UmOS_snprintf(buf, sizeof buf, "unqualified exec is not allowed in function '%.100s' it %s",
                      fname, trailer);
        break;
    default:
        UmOS_snprintf(buf, sizeof buf,
                      "function '%.100s' uses import * and bare exec, which are illegal because "
                      "it %s",
                      fname, trailer);
        break;
    }
    // The location is the line of the import or exec statement kept in the entry, not the line
    // where the function starts.
    load_error(c->cu_symtable, ste->ste_opt_lineno, buf);
    return -1;
}

}  // namespace

// Sorts every name of the current scope into the unit's dicts and sets the argument count and
// flags. It must run before compile_node, because com_scope_of and com_emit_var_op read these
// dicts. On -1 they may be partly filled; unit_free releases them.
int com_load_symbols(UmCompileUnit *c) {
    UmSymtable *st = c->cu_symtable;
    UmSymtableEntryObject *ste = st->st_cur;
    if (ste == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (ste->ste_varnames == nullptr) {
        ste->ste_varnames = UmList_New(0);
        if (ste->ste_varnames == nullptr)
            return -1;
    }
    c->cu_varnames = ste->ste_varnames;
    // The unit shares the list with the symbol table entry, so it takes a reference of its own for
    // unit_free to drop. Locals appended below therefore show up in the entry too.
    Um_INCREF(c->cu_varnames);
    c->cu_globals = UmDict_New();
    c->cu_freevars = UmDict_New();
    c->cu_cellvars = UmDict_New();
    if (c->cu_globals == nullptr || c->cu_freevars == nullptr || c->cu_cellvars == nullptr)
        return -1;

    SymbolCounts si = {0, 0, 0, 0};
    UmObject *varnames = c->cu_varnames;
    si.nlocals = UmList_GET_SIZE(varnames);
    // The list starts with the parameters, so their count is the first value, and the loop below
    // takes off what is not a plain argument. For (a, *b, **c) it starts at 3 and ends at 1.
    c->cu_argcount = si.nlocals;
    for (int i = 0; i < si.nlocals; i++)
        if (!dict_set_int(c->cu_locals, UmList_GET_ITEM(varnames, i), i))
            return -1;

    int pos = 0;
    UmObject *name, *v;
    while (UmDict_Next(ste->ste_symbols, &pos, &name, &v)) {
        int flags = static_cast<int>(UmInt_AS_LONG(v));
        // The name was resolved to a global, so its free marks are removed; otherwise it would
        // also be given a closure slot.
        if (flags & DEF_FREE_GLOBAL)
            flags &= ~(DEF_FREE | DEF_FREE_CLASS);
        // Done before the branches below because such a name may need an entry here and a second
        // one there.
        if ((flags & (DEF_FREE | DEF_FREE_CLASS)) && !resolve_free(c, name, flags, &si))
            return -1;
        if (flags & DEF_STAR) {
            c->cu_argcount--;
            c->cu_flags |= CO_VARARGS;
        } else if (flags & DEF_DOUBLESTAR) {
            c->cu_argcount--;
            c->cu_flags |= CO_VARKEYWORDS;
        } else if (flags & DEF_INTUPLE) {
            // Names unpacked from a tuple parameter are locals but not arguments by themselves.
            c->cu_argcount--;
        } else if (flags & DEF_GLOBAL) {
            if (flags & DEF_PARAM) {
                char buf[500];
                UmOS_snprintf(buf, sizeof buf,
                              "name '%.400s' is a function parameter and declared global",
                              UmString_AS_STRING(name));
                load_error(st, ste->ste_lineno, buf);
                return -1;
            }
            if (UmDict_SetItem(c->cu_globals, name, Um_None) < 0)
                return -1;
        } else if (flags & DEF_FREE_GLOBAL) {
            si.nimplicit++;
            if (UmDict_SetItem(c->cu_globals, name, Um_True) < 0)
                return -1;
        } else if ((flags & DEF_LOCAL) && !(flags & DEF_PARAM)) {
            // Continues the numbering after the parameters. Names of a class body are kept out of
            // varnames, since they are stored by name and not in slots.
            if (!dict_set_int(c->cu_locals, name, si.nlocals++))
                return -1;
            if (ste->ste_type != TYPE_CLASS && UmList_Append(c->cu_varnames, name) < 0)
                return -1;
        } else if (is_free(flags)) {
            // Inside a nested scope the name belongs to an enclosing function and gets a closure
            // slot. Without one around it, the only place left is the global scope.
            if (ste->ste_nested) {
                if (!dict_set_int(c->cu_freevars, name, si.nfrees++))
                    return -1;
            } else {
                si.nimplicit++;
                if (UmDict_SetItem(c->cu_globals, name, Um_True) < 0)
                    return -1;
                if (st->st_nscopes != 1 && !dict_set_int(st->st_global, name, flags))
                    return -1;
            }
        }
    }

    // With fewer than two cells there is no order to fix. This has to wait until the walk is done,
    // because it needs the final argument count and the * and ** flags.
    if (si.ncells > 1 &&
        cellvar_offsets(&c->cu_cellvars, c->cu_argcount, c->cu_varnames, c->cu_flags) < 0)
        return -1;
    // Closure cells come first, then the free variables.
    pos = 0;
    // With 2 cells, free variables numbered 0 and 1 become 2 and 3, the numbering that
    // unit_make_code undoes with its offset. The loop replaces values of existing keys and adds
    // none, so the dict keeps its size while it is walked.
    while (UmDict_Next(c->cu_freevars, &pos, &name, &v)) {
        UmRef w(UmInt_FromLong(UmInt_AS_LONG(v) + si.ncells));
        if (!w || UmDict_SetItem(c->cu_freevars, name, w.get()) < 0)
            return -1;
    }

    if (c->cu_future != nullptr)
        c->cu_flags |= c->cu_future->ff_features;
    if (ste->ste_generator)
        c->cu_flags |= CO_GENERATOR;
    if (ste->ste_type != TYPE_MODULE)
        c->cu_flags |= CO_NEWLOCALS;
    if (ste->ste_type == TYPE_FUNCTION) {
        c->cu_nlocals = si.nlocals;
        // A function with neither import * nor exec gets fast access to globals. A lone qualified
        // exec merely loses that, while the other cases are checked and may be refused.
        if (ste->ste_optimized == 0)
            c->cu_flags |= CO_OPTIMIZED;
        else if (ste->ste_optimized != OPT_EXEC)
            return check_unoptimized(c, ste, &si);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The compile driver

namespace {

bool unit_init(UmCompileUnit *c, const char *filename) {
    // Zeroing comes first so that unit_free can run after a failure at any later step, including
    // for the dicts that com_load_symbols creates.
    memset(c, 0, sizeof *c);
    c->cu_filename = filename;
    c->cu_name = "?";
    bool ok = buffer_init(&c->cu_code) && buffer_init(&c->cu_lnotab);
    c->cu_consts = UmList_New(0);
    c->cu_const_index = UmDict_New();
    c->cu_names = UmList_New(0);
    c->cu_name_index = UmDict_New();
    c->cu_locals = UmDict_New();
    ok = ok && c->cu_consts && c->cu_const_index && c->cu_names && c->cu_name_index &&
         c->cu_locals;
    if (!ok && !UmErr_Occurred())
        UmErr_NoMemory();
    return ok;
}

// The symbol table is left alone because nested units share it; com_compile_tree frees it for the
// outermost one. cu_future is set in the outermost unit only and so is freed once.
void unit_free(UmCompileUnit *c) {
    buffer_free(&c->cu_code);
    buffer_free(&c->cu_lnotab);
    Um_XDECREF(c->cu_consts);
    Um_XDECREF(c->cu_const_index);
    Um_XDECREF(c->cu_names);
    Um_XDECREF(c->cu_name_index);
    Um_XDECREF(c->cu_globals);
    Um_XDECREF(c->cu_locals);
    Um_XDECREF(c->cu_varnames);
    Um_XDECREF(c->cu_freevars);
    Um_XDECREF(c->cu_cellvars);
    if (c->cu_future != nullptr)
        UmMem_Free(c->cu_future);
    memset(c, 0, sizeof *c);
}

// The keys of a name -> index dict as a tuple, each at its index minus
// offset; null with SystemError when the indexes do not fill the tuple.
UmObject *keys_in_order(UmObject *dict, int offset) {
    // With 2 cells, the free variables z at 2 and w at 3 and an offset of 2 give the tuple (z, w).
    int size = UmDict_Size(dict);
    UmRef tuple(UmTuple_New(size));
    if (!tuple)
        return nullptr;
    int pos = 0;
    UmObject *k, *v;
    while (UmDict_Next(dict, &pos, &k, &v)) {
        long i = UmInt_AS_LONG(v) - offset;
        // There are as many keys as places, so refusing indexes out of range and places already
        // taken also guarantees that no place stays empty.
        if (i < 0 || i >= size || UmTuple_GET_ITEM(tuple.get(), i) != nullptr) {
            UmErr_SetString(UmExc_SystemError, "compiler: inconsistent closure indexes");
            return nullptr;
        }
        // The tuple takes over this reference, while the dict keeps its own.
        Um_INCREF(k);
        UmTuple_SET_ITEM(tuple.get(), i, k);
    }
    return tuple.release();
}

// Turns a finished unit into its code object. Null with the error set.
UmCodeObject *unit_make_code(UmCompileUnit *c) {
    if (c->cu_code.data == nullptr || c->cu_lnotab.data == nullptr) {
        if (!UmErr_Occurred())
            UmErr_NoMemory();
        return nullptr;
    }
    // Each step runs only if the one before succeeded, so testing the last reference covers the
    // whole chain.
    UmRef names(UmList_AsTuple(c->cu_names));
    UmRef varnames(names ? UmList_AsTuple(c->cu_varnames) : nullptr);
    UmRef cellvars(varnames ? keys_in_order(c->cu_cellvars, 0) : nullptr);
    // Free variables are numbered after the cells, so the number of cells is taken off to get
    // places starting at 0.
    UmRef freevars(cellvars ? keys_in_order(c->cu_freevars, UmTuple_GET_SIZE(cellvars.get()))
                            : nullptr);
    UmRef filename(freevars ? UmString_InternFromString(c->cu_filename) : nullptr);
    UmRef name(filename ? UmString_InternFromString(c->cu_name) : nullptr);
    if (!name)
        return nullptr;
    // The optimizer returns the length to use, which is why the code string is cut from the buffer
    // only afterwards.
    int codelen = c->cu_code.len;
    if (_UmCompile_OptimizeCode)
        codelen = com_optimize_code(c->cu_code.data, c->cu_code.len, c->cu_consts, names.get(),
                                    c->cu_lnotab.data, c->cu_lnotab.len);
    UmRef code(UmString_FromStringAndSize(reinterpret_cast<char *>(c->cu_code.data), codelen));
    UmRef lnotab(code ? UmString_FromStringAndSize(reinterpret_cast<char *>(c->cu_lnotab.data),
                                                   c->cu_lnotab.len)
                      : nullptr);
    // Made after the optimizer has had the constants list, so that any change to it is included.
    UmRef consts(lnotab ? UmList_AsTuple(c->cu_consts) : nullptr);
    // The optimizer returns just a length, so a failure inside it is noticed through the pending
    // exception.
    if (!consts || UmErr_Occurred())
        return nullptr;
    return UmCode_New(c->cu_argcount, c->cu_nlocals, c->cu_stack_max, c->cu_flags, code.get(),
                      consts.get(), names.get(), varnames.get(), freevars.get(), cellvars.get(),
                      filename.get(), name.get(), c->cu_firstlineno, lnotab.get());
}

}  // namespace

// Compiles one unit, the outermost source or a nested block, and returns a new code object or null
// with an exception set. The outermost call builds the future features and the symbol table;
// nested calls borrow the table from their parent, whose st_cur must already be the entry of the
// block.
UmCodeObject *com_compile_tree(const UmNode *n, const char *filename, UmCompileUnit *parent,
                               UmCompilerFlags *flags) {
    UmCompileUnit unit;
    UmCompileUnit *c = &unit;
    if (!unit_init(c, filename)) {
        unit_free(c);
        return nullptr;
    }
    UmCodeObject *co = nullptr;
    // A source with a coding declaration comes wrapped in an encoding_decl
    // node. Text that is UTF-8 already (a unicode source) is decoded as
    // such whatever it declares; the wrapper is stepped over either way.
    if (TYPE(n) == encoding_decl) {
        if (NCH(n) < 1) {
            UmErr_SetString(UmExc_SystemError, "compile_node: unexpected node type");
            unit_free(c);
            return nullptr;
        }
        // Points into the tree, which must therefore outlive the unit.
        c->cu_encoding = STR(n);
        n = CHILD(n, 0);
    }
    // Placed after the declaration so that it wins over it. A parent's encoding, set further down,
    // wins over both and keeps nested blocks consistent.
    if (flags != nullptr && (flags->cf_flags & UMCF_SOURCE_IS_UTF8))
        c->cu_encoding = "utf-8";
    if (parent != nullptr) {
        c->cu_mangle_class = parent->cu_mangle_class;
        c->cu_symtable = parent->cu_symtable;
        c->cu_flags |= parent->cu_flags & UMCF_MASK;
        if (parent->cu_encoding != nullptr)
            c->cu_encoding = parent->cu_encoding;
    } else {
        // Must come before the symbol table, which is built with these features.
        c->cu_future = UmFuture_FromNode(const_cast<UmNode *>(n), filename);
        if (c->cu_future == nullptr) {
            unit_free(c);
            return nullptr;
        }
        if (flags != nullptr) {
            // The features go both ways: those passed in apply to this source, and those the
            // source turns on are handed back to the caller for what it compiles next.
            int merged = c->cu_future->ff_features | flags->cf_flags;
            c->cu_future->ff_features = merged;
            flags->cf_flags = merged;
        }
        c->cu_symtable = UmSymtable_Build(const_cast<UmNode *>(n), c->cu_future, filename);
        if (c->cu_symtable == nullptr) {
            unit_free(c);
            return nullptr;
        }
        // The second walk finds the first walk's entries by their ids.
        c->cu_symtable->st_nscopes = 1;
        c->cu_symtable->st_pass = 2;
    }
    if (com_load_symbols(c) < 0) {
        c->cu_error_count++;
    } else {
        compile_node(c, n);
        // Errors do not stop the walk over the tree, so this count is what keeps faulty bytecode
        // from becoming a code object.
        if (c->cu_error_count == 0)
            co = unit_make_code(c);
    }
    // Guarantees that a null result comes with an exception, even where an error was counted but
    // none was set.
    if (co == nullptr && !UmErr_Occurred())
        UmErr_SetString(UmExc_SystemError, "lost syntax error");
    // Freed before unit_free releases the future features the table was built with. The unit's
    // varnames survive through the reference it took.
    if (parent == nullptr)
        UmSymtable_Free(c->cu_symtable);
    unit_free(c);
    return co;
}

extern "C" {

UmCodeObject *UmNode_Compile(UmNode *n, const char *filename) {
    return UmNode_CompileFlags(n, filename, nullptr);
}

UmCodeObject *UmNode_CompileFlags(UmNode *n, const char *filename, UmCompilerFlags *flags) {
    // Tested here because com_compile_tree reads the node's type at once.
    if (n == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    return com_compile_tree(n, filename, nullptr, flags);
}

// Lines after the statement's last line may hold blanks, form feeds and
// comments only.
int UmCompile_CheckSingleSource(const UmNode *tree, const char *source, const char *filename) {
    if (tree == nullptr || source == nullptr) {
        UmErr_BadInternalCall();
        return -1;
    }
    if (TYPE(tree) == encoding_decl && NCH(tree) == 1)
        tree = CHILD(tree, 0);
    // The check applies to a simple statement on interactive input. Other trees are accepted
    // without looking at the source.
    if (TYPE(tree) != single_input || NCH(tree) < 1 || TYPE(CHILD(tree, 0)) != simple_stmt)
        return 0;
    const UmNode *stmt_node = CHILD(tree, 0);
    // The last child of the statement gives the line on which it ends, which may lie below its
    // first line.
    int last_line = RCHILD(const_cast<UmNode *>(stmt_node), -1)->n_lineno;
    int line = 1;
    const char *p = source;
    while (*p != '\0' && line <= last_line) {
        if (*p++ == '\n')
            line++;
    }
    for (; *p != '\0'; line++) {
        while (*p == ' ' || *p == '\t' || *p == '\014' || *p == '\r')
            p++;
        // A comment runs to the end of its line; the newline is left for the step below, which
        // counts the line.
        if (*p == '#') {
            while (*p != '\0' && *p != '\n')
                p++;
        }
        if (*p == '\0')
            break;
        if (*p != '\n') {
            UmErr_SetString(UmExc_SyntaxError,
                            "multiple statements found while compiling a single statement");
            UmErr_SyntaxLocation(filename, line);
            return -1;
        }
        p++;
    }
    return 0;
}

}  // extern "C"
