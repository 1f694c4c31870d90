// The symbol-table pass: one walk over the tree records, per scope, the
// names bound, used, declared global or received as parameters, and which
// names cross scope boundaries. The compiler walks the scopes a second time
// in the same order and finds each scope's entry by its number.
#define UM_SOURCE_FILE "compiler/symtable"
#include "compile_impl.h"

#include "mangle.h"
#include "structmember.h"
#include "umref.hpp"

// ---------------------------------------------------------------------------
// Entries

static void ste_dealloc(UmObject *self) {
    // The pointer fields are dropped with the null-tolerant form because an entry whose set-up
    // failed half way also ends here. ste_table is just cleared: the entry borrows the table and
    // holds no reference to it.
    auto *ste = reinterpret_cast<UmSymtableEntryObject *>(self);
    ste->ste_table = nullptr;
    Um_XDECREF(ste->ste_id);
    Um_XDECREF(ste->ste_symbols);
    Um_XDECREF(ste->ste_name);
    Um_XDECREF(ste->ste_varnames);
    Um_XDECREF(ste->ste_children);
    UmObject_Free(ste);
}

static UmObject *ste_repr(UmObject *self) {
    auto *ste = reinterpret_cast<UmSymtableEntryObject *>(self);
    char buf[256];
    // The name is cut at 100 characters, so the text fits the fixed buffer even for a very long
    // function or class name.
    UmOS_snprintf(buf, sizeof buf, "<symtable entry %.100s(%ld), line %d>",
                  UmString_AS_STRING(ste->ste_name), UmInt_AsLong(ste->ste_id), ste->ste_lineno);
    return UmString_FromString(buf);
}

// Builds one row of the attribute table from a field's offset. READONLY lets scripts inspect an
// entry but not rebind its fields, on which the scope walk relies.
#define STE_MEMBER(name, field, type) \
    {name, type, offsetof(UmSymtableEntryObject, field), READONLY, nullptr}

static UmMemberDef ste_memberlist[] = {
    STE_MEMBER("id", ste_id, T_OBJECT),
    STE_MEMBER("name", ste_name, T_OBJECT),
    STE_MEMBER("symbols", ste_symbols, T_OBJECT),
    STE_MEMBER("varnames", ste_varnames, T_OBJECT),
    STE_MEMBER("children", ste_children, T_OBJECT),
    STE_MEMBER("type", ste_type, T_INT),
    STE_MEMBER("lineno", ste_lineno, T_INT),
    STE_MEMBER("optimized", ste_optimized, T_INT),
    STE_MEMBER("nested", ste_nested, T_INT),
    {nullptr, 0, 0, 0, nullptr},
};

UmTypeObject UmSymtableEntry_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "symtable entry",
    .tp_basicsize = sizeof(UmSymtableEntryObject),
    .tp_itemsize = 0,
    .tp_dealloc = ste_dealloc,
    .tp_repr = ste_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_members = ste_memberlist,
};

extern "C" UmObject *UmSymtableEntry_New(UmSymtable *st, const char *name, int node_type,
                                         int lineno) {
    // The scope number is a running count taken in walk order: the module gets 0 and the first
    // scope entered inside it gets 1. Entries are matched by this number alone, so a walk that
    // visits scopes in another order, or skips one, finds the wrong entry.
    UmRef k(UmInt_FromLong(st->st_nscopes++));
    if (!k)
        return nullptr;
    // A number already present means that this scope was recorded earlier. The name, type and line
    // passed in are ignored here, and _UmSymtable_EnterScope compares the name and line itself.
    // The lookup gives a borrowed reference, hence the increment before it is returned as a new
    // one.
    if (UmObject *v = UmDict_GetItem(st->st_symbols, k.get())) {
        Um_INCREF(v);
        return v;
    }
    auto *ste = UmObject_New(UmSymtableEntryObject, &UmSymtableEntry_Type);
    if (ste == nullptr)
        return nullptr;
    // From here a return destroys the entry through ste_dealloc, which reads the object fields.
    // They must therefore be assigned, even if to null, before the first early return below.
    UmRef owner(reinterpret_cast<UmObject *>(ste));
    ste->ste_table = st;
    // The entry takes over the reference to the number, and the lines below use ste_id because k
    // is now empty.
    ste->ste_id = k.release();
    ste->ste_name = UmString_FromString(name);
    ste->ste_symbols = UmDict_New();
    ste->ste_varnames = UmList_New(0);
    ste->ste_children = UmList_New(0);
    ste->ste_optimized = 0;
    ste->ste_opt_lineno = 0;
    ste->ste_tmpname = 0;
    ste->ste_child_free = 0;
    ste->ste_generator = 0;
    ste->ste_lineno = lineno;
    // Lambdas and generator expressions count as functions because they have locals of their own.
    // A generator expression arrives as testlist_gexp, or as argument when it stands as the
    // argument of a call.
    switch (node_type) {
    case funcdef:
    case lambdef:
    case testlist_gexp:  // generator expressions
    case argument:
        ste->ste_type = TYPE_FUNCTION;
        break;
    case classdef:
        ste->ste_type = TYPE_CLASS;
        break;
    default:
        ste->ste_type = TYPE_MODULE;
        break;
    }
    // st_cur is still the enclosing scope at this point. A function in a function is nested, and
    // so is a class in a function, but a method of a module-level class is not: its class is
    // neither nested nor a function.
    UmSymtableEntryObject *cur = st->st_cur;
    ste->ste_nested = cur != nullptr && (cur->ste_nested || cur->ste_type == TYPE_FUNCTION);
    // The allocations are checked together. Those that succeeded are released when owner goes out
    // of scope.
    if (ste->ste_name == nullptr || ste->ste_symbols == nullptr || ste->ste_varnames == nullptr ||
        ste->ste_children == nullptr)
        return nullptr;
    // The dict takes its own reference, so the entry outlives the scope being left, while the one
    // in owner goes to the caller.
    if (UmDict_SetItem(st->st_symbols, ste->ste_id, owner.get()) < 0)
        return nullptr;
    return owner.release();
}

// ---------------------------------------------------------------------------
// Errors and warnings

namespace {

// The first error reported is the one the user sees: a later one is only
// counted.
void st_error(UmSymtable *st, const char *msg, int lineno) {
    // Reporting does not stop the walk. Callers may carry on, and UmSymtable_Build fails at the
    // end because the count is above zero.
    st->st_errors++;
    if (UmErr_Occurred())
        return;
    // Zero stands for "no line known" and falls back to the line where the current scope starts,
    // so st_cur must be set.
    if (lineno == 0)
        lineno = st->st_cur->ste_lineno;
    UmErr_SetString(UmExc_SyntaxError, msg);
    UmErr_SyntaxLocation(st->st_filename, lineno);
}

// A failure of the table's own bookkeeping (memory): counted, with the
// allocator's exception left pending.
void st_failed(UmSymtable *st) {
    st->st_errors++;
    if (!UmErr_Occurred())
        UmErr_NoMemory();
}

// 0, or -1 when the warning could not be issued or was turned into an
// error (the error is then counted).
int st_warn(UmSymtable *st, const char *msg) {
    int lineno = st->st_cur->ste_lineno;
    // With an exception already pending no warning is issued, and the call counts as a failure so
    // that the pending one survives.
    if (UmErr_Occurred()) {
        st->st_errors++;
        return -1;
    }
    if (UmErr_WarnExplicit(UmExc_SyntaxWarning, msg, st->st_filename, lineno, nullptr, nullptr) <
        0) {
        // A warning filter can turn the warning into an exception. That one is replaced by a
        // syntax error carrying the file and line, while another kind of failure is left pending
        // as it is.
        if (UmErr_ExceptionMatches(UmExc_SyntaxWarning)) {
            UmErr_SetString(UmExc_SyntaxError, msg);
            UmErr_SyntaxLocation(st->st_filename, lineno);
        }
        st->st_errors++;
        return -1;
    }
    return 0;
}

inline bool is_free(int f) {
    // A name that is just used is free, and one that is used and also bound here is not.
    // DEF_FREE_CLASS overrides the bindings: a class may bind x while its method needs the x of an
    // outer function, and that need must still travel outward.
    return ((f & (USE | DEF_FREE)) && !(f & (DEF_LOCAL | DEF_PARAM | DEF_GLOBAL))) ||
           (f & DEF_FREE_CLASS);
}

// ---------------------------------------------------------------------------
// Recording names

// Merges flags into a scope's dict. -1 on error (counted).
int add_def_o(UmSymtable *st, UmObject *dict, UmObject *name, int flag) {
    // Flags accumulate by OR, so a name first used and then assigned ends up with both USE and
    // DEF_LOCAL, and the order of the two is lost.
    int val = flag;
    if (UmObject *o = UmDict_GetItem(dict, name)) {
        val = static_cast<int>(UmInt_AS_LONG(o));
        // Seeing the parameter bit twice is how f(a, a) is caught. The test comes before the
        // merge, so ste_varnames does not get the name a second time.
        if ((flag & DEF_PARAM) && (val & DEF_PARAM)) {
            char buf[500];
            UmOS_snprintf(buf, sizeof buf, "duplicate argument '%s' in function definition",
                          UmString_AS_STRING(name));
            st_error(st, buf, 0);
            return -1;
        }
        val |= flag;
    }
    UmRef o(UmInt_FromLong(val));
    if (!o || UmDict_SetItem(dict, name, o.get()) < 0) {
        st_failed(st);
        return -1;
    }
    // The list belongs to st_cur whatever dict was passed, so a call with DEF_PARAM must pass the
    // current scope's dict, as add_def does. The order of these calls becomes the order of
    // ste_varnames.
    if (flag & DEF_PARAM) {
        if (UmList_Append(st->st_cur->ste_varnames, name) < 0) {
            st_failed(st);
            return -1;
        }
    } else if (flag & DEF_GLOBAL) {
        // The module sees every name declared global anywhere.
        int gval = flag;
        // st_global borrows the module entry's dict. Existing module flags are kept, so a name
        // that the module also assigns has both DEF_LOCAL and DEF_GLOBAL there.
        if (UmObject *g = UmDict_GetItem(st->st_global, name))
            gval |= static_cast<int>(UmInt_AS_LONG(g));
        UmRef go(UmInt_FromLong(gval));
        if (!go || UmDict_SetItem(st->st_global, name, go.get()) < 0) {
            st_failed(st);
            return -1;
        }
    }
    return 0;
}

// The interned mangled name, or null (counted).
UmObject *st_name(UmSymtable *st, const char *name) {
    char buffer[UM_MANGLE_LEN];
    // Mangling depends on st_private, the class being walked, so the same spelling can give
    // different keys inside and outside a class. The buffer is written when the name changes,
    // otherwise the original string is used.
    if (_UmCompile_Mangle(st->st_private, name, buffer, sizeof buffer))
        name = buffer;
    UmObject *s = UmString_InternFromString(name);
    if (s == nullptr)
        st_failed(st);
    return s;
}

int add_def(UmSymtable *st, const char *name, int flag) {
    // None is refused as a plain, * or ** parameter. Names inside a tuple parameter carry
    // DEF_INTUPLE and pass this test.
    if ((flag & DEF_PARAM) && !(flag & DEF_INTUPLE) && strcmp(name, "None") == 0) {
        st_error(st, "Invalid syntax.  Assignment to None.", 0);
        return -1;
    }
    // The dict takes its own reference to the name, and the one from st_name is dropped when this
    // returns.
    UmRef s(st_name(st, name));
    if (!s)
        return -1;
    return add_def_o(st, st->st_cur->ste_symbols, s.get(), flag);
}

// The flags of a name in the current scope: 0 when absent, -1 on error.
int st_lookup(UmSymtable *st, const char *name) {
    // The lookup mangles as add_def does, otherwise a private name in a class would look absent.
    UmRef s(st_name(st, name));
    if (!s)
        return -1;
    UmObject *v = UmDict_GetItem(st->st_cur->ste_symbols, s.get());
    return v != nullptr ? static_cast<int>(UmInt_AS_LONG(v)) : 0;
}

// ---------------------------------------------------------------------------
// Free names

// Marks a free name of a scope, and of its children, as global.
int undo_free(UmSymtable *st, UmObject *id, UmObject *name) {
    UmObject *o = UmDict_GetItem(st->st_symbols, id);
    if (o == nullptr) {
        st->st_errors++;
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "symbol table: unknown scope id");
        return -1;
    }
    auto *ste = reinterpret_cast<UmSymtableEntryObject *>(o);
    // A child without the name ends this branch of the walk. The scopes below it need no visit,
    // since update_free_vars records a free name in each nested scope it passes through.
    UmObject *info = UmDict_GetItem(ste->ste_symbols, name);
    if (info == nullptr)
        return 0;
    // A name bound or declared global here stops the walk.
    if (!is_free(static_cast<int>(UmInt_AS_LONG(info))))
        return 0;
    // The bit is added to the existing flags, so the name keeps its USE or DEF_FREE mark. The key
    // is already in the dict, so its value alone changes.
    if (add_def_o(st, ste->ste_symbols, name, DEF_FREE_GLOBAL) < 0)
        return -1;
    for (int i = 0; i < UmList_GET_SIZE(ste->ste_children); i++) {
        auto *child = reinterpret_cast<UmSymtableEntryObject *>(
            UmList_GET_ITEM(ste->ste_children, i));
        if (undo_free(st, child->ste_id, name) < 0)
            return -1;
    }
    return 0;
}

int check_global(UmSymtable *st, UmObject *child, UmObject *name) {
    // Reached for scopes that are not nested, where the search for a binding ends: no function
    // lies further out, so what is not bound here is global.
    UmSymtableEntryObject *ste = st->st_cur;
    // Names bound in a class body are invisible to the functions inside it. With x = 1 in a
    // module-level class, a method that reads x gets the global one.
    if (ste->ste_type == TYPE_CLASS)
        return undo_free(st, child, name);
    UmObject *o = UmDict_GetItem(ste->ste_symbols, name);
    if (o == nullptr)
        return undo_free(st, child, name);
    int v = static_cast<int>(UmInt_AS_LONG(o));
    // A name merely used here, or declared global here, has no local binding to share with the
    // child.
    if (is_free(v) || (v & DEF_GLOBAL))
        return undo_free(st, child, name);
    // What remains is bound here. Adding DEF_FREE to DEF_LOCAL or DEF_PARAM is what marks the
    // variable as a cell.
    return add_def_o(st, ste->ste_symbols, name, DEF_FREE);
}

// When a scope is left in the first pass: the free names of its children
// become free here (nested scopes), cells here (bound in a function that
// is not nested), or globals of the children.
void update_free_vars(UmSymtable *st) {
    // Inner scopes are left first, so the children's dicts are complete. Take f binding x, g
    // inside f, and h inside g reading x: leaving g adds DEF_FREE to g, then leaving f finds x
    // free in g and bound in f, which makes it a cell. Without the binding, leaving f marks x
    // global in g and h.
    UmSymtableEntryObject *ste = st->st_cur;
    // A class gets its own flag so that passing a name through can be told from binding it; with
    // plain DEF_FREE, a class that also binds the name would stop the search.
    int def = ste->ste_type == TYPE_CLASS ? DEF_FREE_CLASS : DEF_FREE;
    for (int i = 0; i < UmList_GET_SIZE(ste->ste_children); i++) {
        auto *child =
            reinterpret_cast<UmSymtableEntryObject *>(UmList_GET_ITEM(ste->ste_children, i));
        // The names are collected first: the child's dict changes below.
        UmRef list(UmList_New(0));
        if (!list) {
            st_failed(st);
            return;
        }
        int pos = 0;
        UmObject *name, *o;
        while (UmDict_Next(child->ste_symbols, &pos, &name, &o)) {
            if (!is_free(static_cast<int>(UmInt_AS_LONG(o))))
                continue;
            // Set as soon as a child has a free name, even if that name turns out to be global
            // below.
            ste->ste_child_free = 1;
            if (UmList_Append(list.get(), name) < 0) {
                st_failed(st);
                return;
            }
        }
        for (int j = 0; j < UmList_GET_SIZE(list.get()); j++) {
            name = UmList_GET_ITEM(list.get(), j);
            UmObject *v = UmDict_GetItem(ste->ste_symbols, name);
            // Declared global here (class scopes do not count for nested
            // scopes): global in the child.
            if (v != nullptr && ste->ste_type != TYPE_CLASS &&
                (UmInt_AS_LONG(v) & DEF_GLOBAL)) {
                if (undo_free(st, child->ste_id, name) < 0)
                    return;
                continue;
            }
            // A nested scope records the name without deciding. If it binds the name, the local
            // flag stops is_free and the search ends here. If not, the name is free here too and
            // is handled again when the enclosing scope is left.
            int r = ste->ste_nested ? add_def_o(st, ste->ste_symbols, name, def)
                                    : check_global(st, child->ste_id, name);
            if (r < 0)
                return;
        }
    }
}

// ---------------------------------------------------------------------------
// The walk

void visit(UmSymtable *st, const UmNode *n);
// The extra flag is joined to DEF_LOCAL for the names bound: DEF_IMPORT for imports, 0 for other
// targets.
void assign(UmSymtable *st, const UmNode *n, int def_flag);

// The result can be dropped because a failure has already been counted in st_errors.
void add_use(UmSymtable *st, const char *name) { add_def(st, name, USE); }

// The default values of a parameter list, up to * or **, in the scope that
// holds the function.
void default_args(UmSymtable *st, const UmNode *n) {
    // A function passes a parameters node with its brackets, whereas a lambda passes the inner
    // list directly. An empty pair of brackets has RPAR in the second place.
    if (TYPE(n) == parameters) {
        n = CHILD(n, 1);
        if (TYPE(n) == RPAR)
            return;
    }
    for (int i = 0; i < NCH(n); i += 2) {
        const UmNode *ch = CHILD(n, i);
        if (TYPE(ch) == STAR || TYPE(ch) == DOUBLESTAR)
            break;
        // Parameters and defaults both sit at even positions, so the token before tells them
        // apart. For a, b=1 the children are a , b = 1, and only index 4 follows an equals sign.
        if (i > 0 && TYPE(CHILD(n, i - 1)) == EQUAL)
            visit(st, ch);
    }
}

void params_fplist(UmSymtable *st, const UmNode *n) {
    for (int i = 0; i < NCH(n); i += 2) {
        const UmNode *c = CHILD(n, i);
        // One child is a plain name. Otherwise the node is a bracketed list, handled by recursion,
        // so (a, (b, c)) records a, b and c.
        if (NCH(c) == 1)
            add_def(st, STR(CHILD(c, 0)), DEF_PARAM | DEF_INTUPLE);
        else
            params_fplist(st, CHILD(c, 1));
    }
}

// Top-level parameters in order (tuple parameters under the hidden name of
// their position), then *args and **kw, then the names inside tuple
// parameters.
void params(UmSymtable *st, const UmNode *n) {
    if (TYPE(n) == parameters) {
        n = CHILD(n, 1);
        if (TYPE(n) == RPAR)
            return;
    }
    int i = 0;
    bool ext = false, complex = false;
    for (; i < NCH(n); i += 2) {
        const UmNode *c = CHILD(n, i);
        if (TYPE(c) == STAR || TYPE(c) == DOUBLESTAR) {
            ext = true;
            break;
        }
        // A default value, already visited by default_args in the enclosing scope.
        if (TYPE(c) == test)
            continue;
        if (TYPE(CHILD(c, 0)) == NAME) {
            add_def(st, STR(CHILD(c, 0)), DEF_PARAM);
        } else {
            char nbuf[30];
            // The number is the child's index in the node, commas and defaults included, and not
            // the argument's rank. In f(a, (b, c)) the tuple is child 2 and becomes ".2". The
            // leading dot keeps it apart from names a program can write.
            UmOS_snprintf(nbuf, sizeof nbuf, ".%d", i);
            add_def(st, nbuf, DEF_PARAM);
            complex = true;
        }
    }
    if (ext) {
        // Skips the star, the name and the comma, so i lands on ** if there is one. After a final
        // *args it lies past the end, which the next test catches.
        if (TYPE(CHILD(n, i)) == STAR && i + 1 < NCH(n)) {
            add_def(st, STR(CHILD(n, i + 1)), DEF_PARAM | DEF_STAR);
            i += 3;
        }
        if (i + 1 < NCH(n) && TYPE(CHILD(n, i)) == DOUBLESTAR)
            add_def(st, STR(CHILD(n, i + 1)), DEF_PARAM | DEF_DOUBLESTAR);
    }
    // A second loop keeps the unpacked names behind the real arguments in ste_varnames: f(a, (b,
    // c), *d) gives a, .2, d, b, c.
    if (complex) {
        for (int j = 0; j < NCH(n); j++) {
            const UmNode *c = CHILD(n, j);
            if (TYPE(c) == STAR || TYPE(c) == DOUBLESTAR)
                break;
            if (TYPE(c) == fpdef && TYPE(CHILD(c, 0)) == LPAR)
                params_fplist(st, CHILD(c, 1));
        }
    }
}

// Enters a scope, visits what belongs to it and leaves it.
void funcdef_body(UmSymtable *st, const UmNode *n) {
    // Runs between _UmSymtable_EnterScope and _UmSymtable_ExitScope in visit, so the parameters
    // and the body land in the new scope. A lambda has four children when it takes parameters and
    // three when not. A function is indexed from the end because decorators may add a child in
    // front.
    if (TYPE(n) == lambdef) {
        if (NCH(n) == 4)
            params(st, CHILD(n, 1));
    } else {
        params(st, RCHILD(const_cast<UmNode *>(n), -3));
    }
    visit(st, CHILD(n, NCH(n) - 1));
}

void visit_list_for(UmSymtable *st, const UmNode *n) {
    // The sequence first, as the code evaluates it: nested scopes get
    // their numbers in the order code generation meets them.
    visit(st, CHILD(n, 3));
    // A list comprehension opens no scope, so its loop variables are bound in the scope that holds
    // it.
    assign(st, CHILD(n, 1), 0);
    if (NCH(n) == 5)
        visit(st, CHILD(n, 4));
}

void list_comprehension(UmSymtable *st, const UmNode *n) {
    char tmpname[30];
    // The depth counter gives live temporaries distinct names: a comprehension inside another gets
    // _[2] while the outer one holds _[1]. Counting down afterwards lets the next one beside it
    // use _[1] again.
    UmOS_snprintf(tmpname, sizeof tmpname, "_[%d]", ++st->st_cur->ste_tmpname);
    add_def(st, tmpname, DEF_LOCAL);
    visit_list_for(st, CHILD(n, 1));
    // The element comes after the loops although it is written first, because scopes inside it
    // must be numbered in evaluation order.
    visit(st, CHILD(n, 0));
    --st->st_cur->ste_tmpname;
}

void visit_gen_iter(UmSymtable *st, const UmNode *n);

void visit_gen_for(UmSymtable *st, const UmNode *n, bool outmost) {
    // The outermost sequence reaches the generator as its hidden parameter, so here it is just
    // used, and generator_expression visits the real expression. Sequences of inner loops are
    // evaluated inside the generator and are visited here.
    if (outmost) {
        assign(st, CHILD(n, 1), 0);
        add_use(st, "[outmost-iterable]");
    } else {
        visit(st, CHILD(n, 3));
        assign(st, CHILD(n, 1), 0);
    }
    if (NCH(n) == 5)
        visit_gen_iter(st, CHILD(n, 4));
}

void visit_gen_iter(UmSymtable *st, const UmNode *n) {
    n = CHILD(n, 0);
    if (TYPE(n) == gen_for) {
        visit_gen_for(st, n, false);
    } else {
        // A condition: its test first, then the further loop or condition, if there is one as
        // third child.
        visit(st, CHILD(n, 1));
        if (NCH(n) == 3)
            visit_gen_iter(st, CHILD(n, 2));
    }
}

void generator_expression(UmSymtable *st, const UmNode *n) {
    if (!_UmSymtable_EnterScope(st, "<genexpr>", TYPE(n), n->n_lineno))
        return;
    // The value 2 tells a generator expression from a function made a generator by yield, which
    // stores 1.
    st->st_cur->ste_generator = 2;
    add_def(st, "[outmost-iterable]", DEF_PARAM);
    visit_gen_for(st, CHILD(n, 1), true);
    visit(st, CHILD(n, 0));
    // The scope must be left before the iterable is visited, or its names would be recorded inside
    // the generator. A generator expression in that place therefore becomes a sibling of this one,
    // with a later number, and not its child.
    _UmSymtable_ExitScope(st);
    // The outermost iterable is evaluated where the expression stands.
    visit(st, CHILD(CHILD(n, 1), 3));
}

// 1 when the statements under n (outside nested blocks) hold a yield.
int contains_yield(const UmNode *n) {
    for (int i = 0; i < NCH(n); i++) {
        const UmNode *kid = CHILD(n, i);
        switch (TYPE(kid)) {
        case classdef:
        case funcdef:
        case lambdef:
            return 0;
        case yield_stmt:
            return 1;
        default:
            if (contains_yield(kid))
                return 1;
        }
    }
    return 0;
}

void global_stmt_visit(UmSymtable *st, const UmNode *n) {
    for (int i = 1; i < NCH(n); i += 2) {
        const char *name = STR(CHILD(n, i));
        // Read before add_def runs below, so the flags show just what came earlier in this scope.
        // A repeated declaration has DEF_GLOBAL alone and stays silent.
        int flags = st_lookup(st, name);
        if (flags < 0)
            continue;
        // A first declaration is silent; only earlier uses or bindings
        // of the name are worth a warning.
        if (flags != 0 && flags != DEF_GLOBAL) {
            char buf[500];
            if (flags & DEF_PARAM) {
                UmOS_snprintf(buf, sizeof buf,
                              "name '%.400s' is a function parameter and declared global", name);
                st_error(st, buf, 0);
                return;
            }
            if (flags & DEF_LOCAL)
                UmOS_snprintf(buf, sizeof buf,
                              "name '%.400s' is assigned to before global declaration", name);
            else
                UmOS_snprintf(buf, sizeof buf,
                              "name '%.400s' is used prior to global declaration", name);
            // If the warning fails or is turned into an error, the error is counted and the table
            // is refused at the end, so the result need not be tested.
            st_warn(st, buf);
        }
        // add_def_o also enters the name in the module's dict, which is how a global assigned only
        // inside functions becomes known there.
        add_def(st, name, DEF_GLOBAL);
    }
}

void import_visit(UmSymtable *st, const UmNode *n) {
    n = CHILD(n, 0);
    if (TYPE(n) == import_from) {
        const UmNode *dotname = CHILD(n, 1);
        if (strcmp(STR(CHILD(dotname, 0)), "__future__") == 0 &&
            n->n_lineno >= st->st_future->ff_last_lineno) {
            st_error(st, "from __future__ imports must occur at the beginning of the file",
                     n->n_lineno);
            return;
        }
        // With brackets the names are at child 4, without them at child 3. The comparison adds
        // that one.
        const UmNode *nn = CHILD(n, 3 + (TYPE(CHILD(n, 3)) == LPAR));
        if (TYPE(nn) == STAR) {
            // Outside the module this is a warning, and the import is recorded unless the warning
            // fails.
            if (st->st_cur->ste_type != TYPE_MODULE &&
                st_warn(st, "import * only allowed at module level") < 0)
                return;
            // The names a star import binds cannot be known here, so none are recorded. The scope
            // is flagged instead, with the line kept in ste_opt_lineno.
            st->st_cur->ste_optimized |= OPT_IMPORT_STAR;
            st->st_cur->ste_opt_lineno = n->n_lineno;
            return;
        }
        for (int i = 0; i < NCH(nn); i += 2) {
            const UmNode *c = CHILD(nn, i);
            // For "a as b" the third child, b, is the name bound. Without "as" it is the imported
            // name itself.
            assign(st, NCH(c) > 1 ? CHILD(c, 2) : CHILD(c, 0), DEF_IMPORT);
        }
        return;
    }
    const UmNode *nn = CHILD(n, 1);
    for (int i = 0; i < NCH(nn); i += 2)
        assign(st, CHILD(nn, i), DEF_IMPORT);
}

void visit(UmSymtable *st, const UmNode *n) {
    // Runs in place of recursion: "continue" goes on with the new n, "break" falls to the generic
    // step below the switch, and "return" ends the node. Long chains of single-child nodes thus
    // use no extra stack.
    for (;;) {
        switch (TYPE(n)) {
        case funcdef: {
            if (NCH(n) == 6)
                visit(st, CHILD(n, 0));
            const char *func_name = STR(RCHILD(const_cast<UmNode *>(n), -4));
            // The name and the defaults belong to the enclosing scope, so both come before the
            // scope is entered. A lambda in a default also gets its number before the function's
            // own.
            add_def(st, func_name, DEF_LOCAL);
            default_args(st, RCHILD(const_cast<UmNode *>(n), -3));
            // A failed entry leaves the current scope in place, so returning without
            // _UmSymtable_ExitScope is right here. Calling it would leave the outer scope instead.
            if (!_UmSymtable_EnterScope(st, func_name, TYPE(n), n->n_lineno))
                return;
            funcdef_body(st, n);
            _UmSymtable_ExitScope(st);
            return;
        }
        case lambdef:
            if (NCH(n) == 4)
                default_args(st, CHILD(n, 1));
            if (!_UmSymtable_EnterScope(st, "lambda", TYPE(n), n->n_lineno))
                return;
            funcdef_body(st, n);
            _UmSymtable_ExitScope(st);
            return;
        case classdef: {
            const char *class_name = STR(CHILD(n, 1));
            add_def(st, class_name, DEF_LOCAL);
            if (TYPE(CHILD(n, 2)) == LPAR) {
                const UmNode *bases = CHILD(n, 3);
                for (int i = 0; i < NCH(bases); i += 2)
                    visit(st, CHILD(bases, i));
            }
            if (!_UmSymtable_EnterScope(st, class_name, TYPE(n), n->n_lineno))
                return;
            // Set after the class name and bases are handled, as those are mangled by the
            // surrounding class, if by any. The old value is restored so that code after a nested
            // class is mangled by the outer class again.
            const char *saved = st->st_private;
            st->st_private = class_name;
            visit(st, CHILD(n, NCH(n) - 1));
            st->st_private = saved;
            _UmSymtable_ExitScope(st);
            return;
        }
        case if_stmt: {
            int i = 0;
            // Each if or elif takes four children: keyword, test, colon, suite. With seven
            // children the loop handles 0 to 3 and stops at i = 4, where the else suite is child
            // 6.
            for (; i + 3 < NCH(n); i += 4) {
                // Names and scopes in a branch that cannot run are not recorded, so its nested
                // scopes take no numbers.
                if (com_is_false_constant(nullptr, CHILD(n, i + 1))) {
                    // Dead code still makes a generator.
                    if (st->st_cur->ste_generator == 0)
                        st->st_cur->ste_generator = contains_yield(CHILD(n, i + 3));
                    continue;
                }
                visit(st, CHILD(n, i + 1));
                visit(st, CHILD(n, i + 3));
            }
            if (i + 2 < NCH(n))
                visit(st, CHILD(n, i + 2));
            return;
        }
        case global_stmt:
            global_stmt_visit(st, n);
            return;
        case import_stmt:
            import_visit(st, n);
            return;
        case exec_stmt:
            st->st_cur->ste_optimized |= OPT_EXEC;
            visit(st, CHILD(n, 1));
            if (NCH(n) > 2) {
                visit(st, CHILD(n, 3));
            } else {
                // An exec without "in" runs in the current namespace and can bind names unseen
                // here, so it gets its own flag and its line is kept.
                st->st_cur->ste_optimized |= OPT_BARE_EXEC;
                st->st_cur->ste_opt_lineno = n->n_lineno;
            }
            if (NCH(n) > 4)
                visit(st, CHILD(n, 5));
            return;
        case assert_stmt:
            // With optimization on the assertion leaves no trace, so a lambda inside it takes no
            // scope number.
            if (Um_OptimizeFlag)
                return;
            visit(st, CHILD(n, 1));
            if (NCH(n) < 4)
                return;
            n = CHILD(n, 3);
            continue;
        case except_clause:
            // The exception expression is evaluated before the target is
            // bound.
            if (NCH(n) > 1)
                visit(st, CHILD(n, 1));
            if (NCH(n) == 4)
                assign(st, CHILD(n, 3), 0);
            return;
        case del_stmt:
            assign(st, CHILD(n, 1), 0);
            return;
        case yield_stmt:
            st->st_cur->ste_generator = 1;
            n = CHILD(n, 1);
            continue;
        case expr_stmt:
            if (NCH(n) == 1) {
                n = CHILD(n, 0);
                continue;
            }
            // An augmented target is recorded as bound, which makes the name local to the scope
            // even though its old value is read as well.
            if (TYPE(CHILD(n, 1)) == augassign) {
                assign(st, CHILD(n, 0), 0);
                n = CHILD(n, 2);
                continue;
            }
            // The value is evaluated first, then the targets from left to
            // right.
            visit(st, CHILD(n, NCH(n) - 1));
            // For a = b = v there are five children. The value, child 4, is visited above, and the
            // loop takes 0 and 2.
            for (int i = 0; i < NCH(n) - 2; i += 2)
                assign(st, CHILD(n, i), 0);
            return;
        case list_iter:
            n = CHILD(n, 0);
            // Either a further loop or a condition. A condition may be followed by another
            // list_iter, which the loop then takes up.
            if (TYPE(n) == list_for) {
                visit_list_for(st, n);
                return;
            }
            visit(st, CHILD(n, 1));
            if (NCH(n) == 3) {
                n = CHILD(n, 2);
                continue;
            }
            return;
        case for_stmt:
            visit(st, CHILD(n, 3));
            assign(st, CHILD(n, 1), 0);
            // Colons and the else keyword are tokens, so the test picks out the body and the else
            // suite without fixed positions.
            for (int i = 4; i < NCH(n); i++)
                if (ISNONTERMINAL(TYPE(CHILD(n, i))))
                    visit(st, CHILD(n, i));
            return;
        case arglist:
            // A generator expression without brackets must be the sole argument: f(x for x in y)
            // has one child and passes, f(x for x in y, 1) is refused.
            if (NCH(n) > 1) {
                for (int i = 0; i < NCH(n); i++) {
                    const UmNode *c = CHILD(n, i);
                    if (TYPE(c) == argument && NCH(c) == 2 && TYPE(CHILD(c, 1)) == gen_for) {
                        st_error(st, "invalid syntax", n->n_lineno);
                        return;
                    }
                }
            }
            break;
        case decorator: {
            const UmNode *name = CHILD(n, 1);
            // For @a.b(c) just a is a use here, since b is an attribute. The generic step then
            // visits the arguments and records c.
            add_use(st, STR(CHILD(name, 0)));
            break;
        }
        case argument:
            if (NCH(n) == 3) {
                // A keyword argument: in k=v the name k is no variable of this scope, so only the
                // value is visited.
                n = CHILD(n, 2);
                continue;
            }
            if (NCH(n) == 2 && TYPE(CHILD(n, 1)) == gen_for) {
                generator_expression(st, n);
                return;
            }
            break;
        case listmaker:
            if (NCH(n) > 1 && TYPE(CHILD(n, 1)) == list_for) {
                list_comprehension(st, n);
                return;
            }
            break;
        case testlist_gexp:
            if (NCH(n) > 1 && TYPE(CHILD(n, 1)) == gen_for) {
                generator_expression(st, n);
                return;
            }
            break;
        case atom:
            if (TYPE(CHILD(n, 0)) == NAME) {
                add_use(st, STR(CHILD(n, 0)));
                return;
            }
            if (TYPE(CHILD(n, 0)) == LPAR) {
                // An empty pair of brackets leads to the closing token, which has no children and
                // records nothing.
                n = CHILD(n, 1);
                continue;
            }
            break;
        default:
            break;
        }
        // Every other node: a single child in place, else each nonterminal
        // child in order.
        if (NCH(n) == 1) {
            n = CHILD(n, 0);
            continue;
        }
        // Tokens are skipped, so names other than those picked up by a case above, such as
        // attributes after a dot, are not recorded.
        for (int i = 0; i < NCH(n); i++)
            if (ISNONTERMINAL(TYPE(CHILD(n, i))))
                visit(st, CHILD(n, i));
        return;
    }
}

void assign(UmSymtable *st, const UmNode *n, int def_flag) {
    for (;;) {
        switch (TYPE(n)) {
        case lambdef:
            // An invalid target; code generation reports it.
            return;
        case power:
            if (NCH(n) > 1) {
                // Attribute and subscript targets bind nothing; their parts
                // are uses, visited in the order they are evaluated.
                for (int i = 0; i < NCH(n); i++)
                    if (ISNONTERMINAL(TYPE(CHILD(n, i))))
                        visit(st, CHILD(n, i));
                return;
            }
            n = CHILD(n, 0);
            continue;
        case listmaker:
            // A comprehension is no valid target, so nothing is bound.
            if (NCH(n) > 1 && TYPE(CHILD(n, 1)) == list_for)
                return;
            for (int i = 0; i < NCH(n); i += 2)
                assign(st, CHILD(n, i), def_flag);
            return;
        case testlist_gexp:
            if (NCH(n) > 1 && TYPE(CHILD(n, 1)) == gen_for)
                return;
            for (int i = 0; i < NCH(n); i += 2)
                assign(st, CHILD(n, i), def_flag);
            return;
        case exprlist:
        case testlist:
        case testlist1:
            if (NCH(n) == 1) {
                n = CHILD(n, 0);
                continue;
            }
            for (int i = 0; i < NCH(n); i += 2)
                assign(st, CHILD(n, i), def_flag);
            return;
        case atom: {
            const UmNode *tmp = CHILD(n, 0);
            // Brackets around a target change nothing: (a, b) and [a, b] bind the same names as a,
            // b. Empty ones lead to a token without children, which the default case ignores.
            if (TYPE(tmp) == LPAR || TYPE(tmp) == LSQB) {
                n = CHILD(n, 1);
                continue;
            }
            if (TYPE(tmp) == NAME) {
                if (strcmp(STR(tmp), "__debug__") == 0)
                    st_error(st, "can not assign to __debug__", n->n_lineno);
                add_def(st, STR(tmp), DEF_LOCAL | def_flag);
            }
            return;
        }
        case dotted_as_name:
            // "import a.b as c" binds c, while "import a.b" binds just the top-level name a.
            if (NCH(n) == 3)
                add_def(st, STR(CHILD(n, 2)), DEF_LOCAL | def_flag);
            else
                add_def(st, STR(CHILD(CHILD(n, 0), 0)), DEF_LOCAL | def_flag);
            return;
        case dotted_name:
            add_def(st, STR(CHILD(n, 0)), DEF_LOCAL | def_flag);
            return;
        case NAME:
            add_def(st, STR(n), DEF_LOCAL | def_flag);
            return;
        default:
            if (NCH(n) == 0)
                return;
            if (NCH(n) == 1) {
                n = CHILD(n, 0);
                continue;
            }
            // Only invalid targets (x + 1 = 1), reported by code generation.
            for (int i = 0; i < NCH(n); i++)
                if (ISNONTERMINAL(TYPE(CHILD(n, i))))
                    assign(st, CHILD(n, i), def_flag);
            return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Scopes and the table

// Enters the next scope: 1, or 0 with the error counted and the table as
// it was. In the second pass the entry found must be the one the first
// pass made for the same construct.
int _UmSymtable_EnterScope(UmSymtable *st, const char *name, int node_type, int lineno) {
    // The push gives the stack a second reference to the enclosing entry while st_cur keeps its
    // own. Until that one is dropped further down, undoing the push is enough to return to the old
    // state.
    UmSymtableEntryObject *prev = st->st_cur;
    if (prev != nullptr && UmList_Append(st->st_stack, reinterpret_cast<UmObject *>(prev)) < 0) {
        st_failed(st);
        return 0;
    }
    auto undo_push = [&]() {
        if (prev != nullptr) {
            int end = UmList_GET_SIZE(st->st_stack);
            if (UmList_SetSlice(st->st_stack, end - 1, end, nullptr) < 0)
                UmErr_Clear();
        }
    };
    UmObject *o = UmSymtableEntry_New(st, name, node_type, lineno);
    if (o == nullptr) {
        undo_push();
        st_failed(st);
        return 0;
    }
    auto *ste = reinterpret_cast<UmSymtableEntryObject *>(o);
    // Numbers alone would pair any two scopes, so the name and line are compared as well, to catch
    // a second walk that has drifted from the first.
    if (st->st_pass == 2 &&
        (strcmp(UmString_AS_STRING(ste->ste_name), name) != 0 || ste->ste_lineno != lineno)) {
        Um_DECREF(o);
        undo_push();
        st->st_errors++;
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "symbol table out of step with the compiler");
        return 0;
    }
    // The stack holds the enclosing entry's reference from now on.
    Um_XDECREF(reinterpret_cast<UmObject *>(prev));
    st->st_cur = ste;
    // "global" is a keyword, so no function or class can have this name and the test is true for
    // the module scope alone. The pointer is borrowed from the entry.
    if (strcmp(name, "global") == 0)
        st->st_global = ste->ste_symbols;
    // Children are linked in the first pass alone, otherwise the second would list each one twice.
    // A failure here is counted but the scope stays entered, so the caller must still leave it.
    if (prev != nullptr && st->st_pass == 1 &&
        UmList_Append(prev->ste_children, reinterpret_cast<UmObject *>(ste)) < 0)
        st_failed(st);
    return 1;
}

void _UmSymtable_ExitScope(UmSymtable *st) {
    // Must run while st_cur is still the scope being left, since it reads that scope's children
    // and flags.
    if (st->st_pass == 1)
        update_free_vars(st);
    int end = UmList_GET_SIZE(st->st_stack) - 1;
    // An empty stack means the outermost scope, which stays current.
    if (end < 0)
        return;
    UmObject *prev = UmList_GET_ITEM(st->st_stack, end);
    // Taken before the slice is removed, because that drops the stack's reference. It becomes the
    // one st_cur holds.
    Um_INCREF(prev);
    if (UmList_SetSlice(st->st_stack, end, end + 1, nullptr) < 0)
        st_failed(st);
    Um_XDECREF(reinterpret_cast<UmObject *>(st->st_cur));
    st->st_cur = reinterpret_cast<UmSymtableEntryObject *>(prev);
}

extern "C" {

UmSymtable *UmSymtable_Build(UmNode *n, UmFutureFeatures *ff, const char *filename) {
    auto *st = static_cast<UmSymtable *>(UmObject_Malloc(sizeof(UmSymtable)));
    if (st == nullptr) {
        UmErr_NoMemory();
        return nullptr;
    }
    // Zeroed fields let UmSymtable_Free take a half-built table, and start the scope count at 0
    // with no current scope and no class for mangling.
    memset(st, 0, sizeof *st);
    st->st_pass = 1;
    // The file name and the future features are stored as plain pointers and must live as long as
    // the table uses them.
    st->st_filename = filename;
    st->st_future = ff;
    st->st_stack = UmList_New(0);
    st->st_symbols = UmDict_New();
    if (st->st_stack == nullptr || st->st_symbols == nullptr) {
        UmSymtable_Free(st);
        return nullptr;
    }
    // The module scope is not left here. It stays in st_cur, and update_free_vars does not run on
    // it, so names still free in a top-level function are not marked any further.
    if (_UmSymtable_EnterScope(st, "global", TYPE(n), n->n_lineno) && st->st_errors == 0)
        visit(st, n);
    if (st->st_errors > 0) {
        // A null result must come with an exception, so a counted error that left none pending is
        // given one.
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_SystemError, "lost exception");
        UmSymtable_Free(st);
        return nullptr;
    }
    return st;
}

void UmSymtable_Free(UmSymtable *st) {
    if (st == nullptr)
        return;
    if (st->st_symbols != nullptr) {
        // Entries that scripts still hold must not point at the table.
        int pos = 0;
        UmObject *k, *v;
        // The entries are reference counted and can outlive the table, so this must happen before
        // the dict lets go of them.
        while (UmDict_Next(st->st_symbols, &pos, &k, &v))
            if (UmSymtableEntry_Check(v))
                reinterpret_cast<UmSymtableEntryObject *>(v)->ste_table = nullptr;
    }
    Um_XDECREF(st->st_symbols);
    Um_XDECREF(st->st_stack);
    Um_XDECREF(reinterpret_cast<UmObject *>(st->st_cur));
    UmObject_Free(st);
}

UmSymtable *UmNode_CompileSymtable(UmNode *n, const char *filename) {
    if (n == nullptr) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // The parser wraps a source with a coding declaration; the scopes
    // start below the wrapper, as in the compiler.
    if (TYPE(n) == encoding_decl && NCH(n) == 1)
        n = CHILD(n, 0);
    // The features are needed before the walk, because import_visit checks future imports against
    // them.
    UmFutureFeatures *ff = UmFuture_FromNode(n, filename);
    if (ff == nullptr)
        return nullptr;
    UmSymtable *st = UmSymtable_Build(n, ff, filename);
    if (st == nullptr) {
        // On failure the features are freed here. On success they stay reachable through
        // st_future, and UmSymtable_Free does not free them.
        UmMem_Free(ff);
        return nullptr;
    }
    return st;
}

}  // extern "C"
