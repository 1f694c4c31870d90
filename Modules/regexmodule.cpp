// The regex module: the older regular-expression interface over the
// engine of regexpr.hpp. Patterns compile into regex.regex objects that
// match and search byte strings and keep the registers of their last
// success; the module-level match and search keep the last pattern
// compiled. Importing the module warns that it is deprecated.
#define UM_SOURCE_FILE "Modules/regexmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"
#include "regexpr.hpp"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A compiled pattern with the state of its last run. The program points into its own object:
// program.first_map is the array below and program.translation_table is the byte data of
// translate, so the object must stay where it was allocated and must hold translate for as long as
// the program can run. new_regex leaves regs unfilled; regs mean something only while last is set,
// which is why group_text and regs_tuple test last first.
struct RegexObject {
    UmObject_HEAD
    regex_program program;
    regex_registers regs;
    unsigned char first_map[256];
    UmObject *translate;   // 256-byte str, or null
    UmObject *last;        // subject of the last success, or null
    UmObject *groupindex;  // name -> group number, or null
    UmObject *givenpat;
    UmObject *realpat;
};

extern UmTypeObject Regex_Type;

UmObject *RegexError;
// The module-level cache: the last pattern object and its compiled form.
UmObject *cache_pattern;
// Set and cleared together with cache_pattern: outside cached_call either both are null or this
// object was compiled from that pattern.
UmObject *cache_compiled;
// The (-1, -1) pair that every unset group of `regs` shares.
UmObject *unset_pair;

// The bytes of a subject or pattern: a read-only character buffer.
// 0, or -1 with the parser's error.
int char_buffer(UmObject *obj, const char **data, int *length) {
    return UmArg_Parse(obj, "t#", data, length) ? 0 : -1;
}

// Builds a regex object around a compiled program. The reference to groupindex is taken over on
// every path, failures included, so a caller must not release it afterwards; the other arguments
// stay the caller's and gain references of their own here when stored.
UmObject *new_regex(UmObject *pattern, UmObject *translate, UmObject *givenpat, UmObject *groupindex) {
    const char *bytes;
    int length;
    if (char_buffer(pattern, &bytes, &length) < 0) {
        Um_XDECREF(groupindex);
        return nullptr;
    }
    // The engine indexes the table with a subject or pattern byte and does no bounds check, so
    // every value from 0 to 255 must have an entry.
    if (translate != nullptr && UmString_GET_SIZE(translate) != 256) {
        UmErr_SetString(RegexError, "translation table must be 256 bytes");
        Um_XDECREF(groupindex);
        return nullptr;
    }
    RegexObject *re = UmObject_New(RegexObject, &Regex_Type);
    if (re == nullptr) {
        Um_XDECREF(groupindex);
        return nullptr;
    }
    memset(&re->program, 0, sizeof re->program);
    re->program.first_map = re->first_map;
    re->program.translation_table =
        translate ? reinterpret_cast<const unsigned char *>(UmString_AS_STRING(translate)) : nullptr;
    Um_XINCREF(translate);
    re->translate = translate;
    re->last = nullptr;
    re->groupindex = groupindex;
    Um_INCREF(pattern);
    re->realpat = pattern;
    Um_INCREF(givenpat);
    re->givenpat = givenpat;
    // Compilation comes last: by now the members that regex_dealloc releases are set, so a failed
    // pattern can be dropped with a plain Um_DECREF, which also frees the code buffer that
    // regex_compile hands back on errors.
    const char *error = regex_compile(reinterpret_cast<const unsigned char *>(bytes), length, &re->program);
    if (error != nullptr) {
        UmErr_SetString(RegexError, error);
        Um_DECREF(re);
        return nullptr;
    }
    return reinterpret_cast<UmObject *>(re);
}

// ---------------------------------------------------------------------------
// Regex objects

// Runs a match (search false) or a search from pos; the registers and
// `last` record a success.
UmObject *regex_run(RegexObject *re, UmObject *args, bool search) {
    UmObject *string;
    int pos = 0;
    if (!UmArg_ParseTuple(args, search ? "O|i:search" : "O|i:match", &string, &pos))
        return nullptr;
    const char *bytes;
    int length;
    if (!UmArg_Parse(string, search ? "t#:search" : "t#", &bytes, &length))
        return nullptr;
    if (pos < 0 || pos > length) {
        UmErr_SetString(RegexError, search ? "search offset out of range" : "match offset out of range");
        return nullptr;
    }
    // Dropped before the run, so that after a failure group() raises and regs is None instead of
    // showing the registers of an earlier subject.
    Um_CLEAR(re->last);
    const unsigned char *subject = reinterpret_cast<const unsigned char *>(bytes);
    // The search range counts steps, not starts: with length 5 and pos 2 it is 3, and the starts
    // 2, 3, 4 and 5 can be tried.
    int result = search ? regex_search(&re->program, subject, length, pos, length - pos, &re->regs)
                        : regex_match(&re->program, subject, length, pos, &re->regs);
    // The engine returns -2 both with an exception set and without one, as when the failure stack
    // cannot grow; the second case gets a general message here.
    if (result == -2) {
        if (!UmErr_Occurred())
            UmErr_SetString(RegexError, "match failure");
        return nullptr;
    }
    if (result >= 0) {
        Um_INCREF(string);
        re->last = string;
    }
    // No match is the plain integer -1, not an exception. Otherwise match gives the length matched
    // and search the offset where the match begins, and either may be 0.
    return UmInt_FromLong(result);
}

UmObject *regex_match_method(UmObject *op, UmObject *args) {
    return regex_run(reinterpret_cast<RegexObject *>(op), args, false);
}

UmObject *regex_search_method(UmObject *op, UmObject *args) {
    return regex_run(reinterpret_cast<RegexObject *>(op), args, true);
}

// The text of one group, or None when it is unset.
UmObject *group_text(RegexObject *re, UmObject *index) {
    // A name is turned into its group number first and then takes the same checks as a number.
    // Only symcomp supplies a groupindex, so on an object from compile any name fails here.
    if (UmString_Check(index)) {
        UmObject *found = re->groupindex ? UmDict_GetItem(re->groupindex, index) : nullptr;
        if (found == nullptr) {
            UmErr_SetString(RegexError, "group() group name doesn't exist");
            return nullptr;
        }
        index = found;
    }
    long i = UmInt_AsLong(index);
    if (i == -1 && UmErr_Occurred())
        return nullptr;
    if (i < 0 || i >= REGEX_REGISTERS) {
        UmErr_SetString(RegexError, "group() index out of range");
        return nullptr;
    }
    if (re->last == nullptr) {
        UmErr_SetString(RegexError, "group() only valid after successful match/search");
        return nullptr;
    }
    // Offsets into last: start 2 and end 5 give the three bytes at 2, 3 and 4.
    int a = re->regs.start[i], b = re->regs.end[i];
    if (a < 0 || b < 0)
        Um_RETURN_NONE;
    // The subject is read again: a mutable buffer may have changed since.
    const char *bytes;
    int length;
    if (char_buffer(re->last, &bytes, &length) < 0)
        return nullptr;
    // The registers date from the match. If the buffer has shrunk from 10 bytes to 4 since, a
    // group ending at 7 would reach past its end.
    if (b > length || a > b) {
        UmErr_SetString(RegexError, "group() the searched string changed size");
        return nullptr;
    }
    return UmString_FromStringAndSize(bytes + a, b - a);
}

// One argument gives that group's text itself, several give a tuple in argument order. An error in
// any of them abandons the whole call, and result then releases what was collected.
UmObject *regex_group(UmObject *op, UmObject *args) {
    RegexObject *re = reinterpret_cast<RegexObject *>(op);
    int n = UmTuple_GET_SIZE(args);
    if (n == 0) {
        UmErr_SetString(UmExc_TypeError, "not enough arguments");
        return nullptr;
    }
    if (n == 1)
        return group_text(re, UmTuple_GET_ITEM(args, 0));
    UmRef result(UmTuple_New(n));
    if (!result)
        return nullptr;
    for (int i = 0; i < n; i++) {
        UmObject *item = group_text(re, UmTuple_GET_ITEM(args, i));
        if (item == nullptr)
            return nullptr;
        UmTuple_SET_ITEM(result.get(), i, item);
    }
    return result.release();
}

UmMethodDef regex_methods[] = {
    {"search", UmCFunction_CAST(regex_search_method), METH_VARARGS, nullptr},
    {"match", UmCFunction_CAST(regex_match_method), METH_VARARGS, nullptr},
    {"group", UmCFunction_CAST(regex_group), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The registers as a tuple of REGEX_REGISTERS pairs, whatever number of groups the pattern has;
// None while there is no successful match to describe.
UmObject *regs_tuple(RegexObject *re) {
    if (re->last == nullptr)
        Um_RETURN_NONE;
    UmRef regs(UmTuple_New(REGEX_REGISTERS));
    if (!regs)
        return nullptr;
    for (int i = 0; i < REGEX_REGISTERS; i++) {
        int a = re->regs.start[i], b = re->regs.end[i];
        UmObject *pair;
        if (a == -1 && b == -1) {
            // The shared pair is built on first need and kept from then on. Each slot needs a
            // reference of its own, because the tuple takes one over per item.
            if (unset_pair == nullptr && (unset_pair = Um_BuildValue("(ii)", -1, -1)) == nullptr)
                return nullptr;
            Um_INCREF(unset_pair);
            pair = unset_pair;
        } else if ((pair = Um_BuildValue("(ii)", a, b)) == nullptr) {
            return nullptr;
        }
        UmTuple_SET_ITEM(regs.get(), i, pair);
    }
    return regs.release();
}

UmObject *field(UmObject *value) {
    if (value == nullptr)
        value = Um_None;
    Um_INCREF(value);
    return value;
}

UmObject *regex_getattr(UmObject *op, char *name) {
    RegexObject *re = reinterpret_cast<RegexObject *>(op);
    if (strcmp(name, "regs") == 0)
        return regs_tuple(re);
    if (strcmp(name, "last") == 0)
        return field(re->last);
    if (strcmp(name, "translate") == 0)
        return field(re->translate);
    if (strcmp(name, "groupindex") == 0)
        return field(re->groupindex);
    if (strcmp(name, "realpat") == 0)
        return field(re->realpat);
    if (strcmp(name, "givenpat") == 0)
        return field(re->givenpat);
    if (strcmp(name, "__members__") == 0)
        return Um_BuildValue("[ssssss]", "last", "regs", "translate", "groupindex", "realpat", "givenpat");
    return UmCFunction_FindMethod(regex_methods, op, name);
}

void regex_dealloc(UmObject *op) {
    RegexObject *re = reinterpret_cast<RegexObject *>(op);
    free(re->program.code);
    Um_XDECREF(re->translate);
    Um_XDECREF(re->last);
    Um_XDECREF(re->groupindex);
    Um_XDECREF(re->givenpat);
    Um_XDECREF(re->realpat);
    UmObject_Del(op);
}

UmTypeObject Regex_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "regex.regex",
    .tp_basicsize = sizeof(RegexObject),
    .tp_itemsize = 0,
    .tp_dealloc = regex_dealloc,
    .tp_getattr = regex_getattr,
};

// ---------------------------------------------------------------------------
// Module functions

UmObject *regex_compile_function(UmObject *, UmObject *args) {
    UmObject *pattern, *translate = nullptr;
    if (!UmArg_ParseTuple(args, "S|S:compile", &pattern, &translate))
        return nullptr;
    return new_regex(pattern, translate, pattern, nullptr);
}

// The pattern with the names of "(<name>...)" groups taken out, and the
// dict of those names (see symcomp). Null with the error set.
UmObject *strip_group_names(UmObject *pattern, UmObject *names) {
    const char *in = UmString_AS_STRING(pattern);
    int n = UmString_GET_SIZE(pattern);
    if (n == 0) {
        Um_INCREF(pattern);
        return pattern;
    }
    // Names are only taken out, so the result fits in n bytes; w counts the bytes kept, and the
    // string is cut to it at the end.
    UmRef out(UmString_FromStringAndSize(nullptr, n));
    if (!out)
        return nullptr;
    char *o = UmString_AS_STRING(out.get());
    int w = 0;
    bool escaped = false;
    bool paren_needs_backslash = !(regex_syntax & SYNTAX_BARE_PARENS);
    int group = 0;
    for (int i = 0; i < n;) {
        char c = in[i];
        // With backslashed parentheses, \(<id>[a-z]*\) becomes \([a-z]*\) and names gets id -> 1.
        if (c == '(' && escaped == paren_needs_backslash) {
            // Unnamed groups count too, because the compiler numbers its registers from 1 in the
            // order of the opening parentheses.
            group++;
            o[w++] = in[i++];
            escaped = false;
            if (i + 1 < n && in[i] == '<' && in[i + 1] != '>') {
                int j = i + 1;
                while (j < n && (isalnum(static_cast<unsigned char>(in[j])) || in[j] == '_'))
                    j++;
                if (j >= n)
                    break;  // the pattern ends inside the name
                // Without the closing > the text is no name; i still stands just after the
                // parenthesis, so the < and what follows are copied as pattern text.
                if (in[j] == '>') {
                    UmRef name(UmString_FromStringAndSize(in + i + 1, j - i - 1));
                    UmRef number(UmInt_FromLong(group));
                    if (!name || !number || UmDict_SetItem(names, name.get(), number.get()) < 0)
                        return nullptr;
                    i = j + 1;
                }
            }
            continue;
        }
        if (c == '[' && !escaped) {
            o[w++] = in[i++];
            if (i < n) {
                bool empty = in[i] == ']';
                o[w++] = in[i++];
                if (!empty) {
                    while (i < n && in[i] != ']')
                        o[w++] = in[i++];
                    if (i < n)
                        o[w++] = in[i++];
                }
            }
            escaped = false;
            continue;
        }
        escaped = c == '\\';
        o[w++] = in[i++];
    }
    UmObject *result = out.release();
    if (_UmString_Resize(&result, w) < 0)
        return nullptr;
    return result;
}

UmObject *regex_symcomp(UmObject *, UmObject *args) {
    UmObject *pattern, *translate = nullptr;
    if (!UmArg_ParseTuple(args, "S|S:symcomp", &pattern, &translate))
        return nullptr;
    UmObject *names = UmDict_New();
    if (names == nullptr)
        return nullptr;
    UmRef stripped(strip_group_names(pattern, names));
    if (!stripped) {
        Um_DECREF(names);
        return nullptr;
    }
    // The stripped pattern is what gets compiled, while the caller's own string is kept as
    // givenpat. names passes to new_regex here, which releases it on failure; before this point it
    // must be released by hand.
    return new_regex(stripped.get(), translate, pattern, names);
}

// The module-level match and search: through the one-entry cache, which
// knows a pattern by its identity.
UmObject *cached_call(UmObject *args, const char *format, const char *method) {
    UmObject *pattern, *string;
    if (!UmArg_ParseTuple(args, format, &pattern, &string))
        return nullptr;
    // Only the pointer is compared, so an equal string at another address is compiled again. The
    // reference held in cache_pattern keeps that address from being reused by a different string.
    if (pattern != cache_pattern) {
        // Emptied before compiling: if new_regex fails, both slots stay null and the next call
        // starts afresh.
        Um_CLEAR(cache_pattern);
        Um_CLEAR(cache_compiled);
        UmObject *compiled = new_regex(pattern, nullptr, pattern, nullptr);
        if (compiled == nullptr)
            return nullptr;
        Um_INCREF(pattern);
        cache_pattern = pattern;
        cache_compiled = compiled;
    }
    UmRef tuple(Um_BuildValue("(S)", string));
    if (!tuple)
        return nullptr;
    // A reference of our own keeps the object alive should the cache be refilled or cleared while
    // the method runs.
    UmRef compiled(cache_compiled);
    Um_INCREF(cache_compiled);
    UmRef bound(UmObject_GetAttrString(compiled.get(), method));
    if (!bound)
        return nullptr;
    return UmObject_CallObject(bound.get(), tuple.get());
}

UmObject *regex_module_match(UmObject *, UmObject *args) { return cached_call(args, "SS:match", "match"); }

UmObject *regex_module_search(UmObject *, UmObject *args) { return cached_call(args, "SS:search", "search"); }

UmObject *regex_set_syntax_function(UmObject *, UmObject *args) {
    int syntax;
    if (!UmArg_ParseTuple(args, "i:set_syntax", &syntax))
        return nullptr;
    // This also rebuilds the engine's token tables. Regex objects already compiled keep their
    // code; only later compilations see the new syntax.
    int previous = regex_set_syntax(syntax);
    // Patterns compiled under the old syntax would mean something else.
    Um_CLEAR(cache_pattern);
    Um_CLEAR(cache_compiled);
    return UmInt_FromLong(previous);
}

UmObject *regex_get_syntax(UmObject *, UmObject *args) {
    if (!UmArg_ParseTuple(args, ":get_syntax"))
        return nullptr;
    return UmInt_FromLong(regex_syntax);
}

UmMethodDef regex_functions[] = {
    {"compile", UmCFunction_CAST(regex_compile_function), METH_VARARGS, nullptr},
    {"symcomp", UmCFunction_CAST(regex_symcomp), METH_VARARGS, nullptr},
    {"match", UmCFunction_CAST(regex_module_match), METH_VARARGS, nullptr},
    {"search", UmCFunction_CAST(regex_module_search), METH_VARARGS, nullptr},
    {"set_syntax", UmCFunction_CAST(regex_set_syntax_function), METH_VARARGS, nullptr},
    {"get_syntax", UmCFunction_CAST(regex_get_syntax), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleException exceptions[] = {
    {"error", "regex.error", &RegexError},
};

// The warning, then casefold from the character classes of the locale as
// it stands now.
int finish_module(UmObject *module) {
    // A negative result means the warning was turned into an exception, and the import then fails.
    if (UmErr_Warn(UmExc_DeprecationWarning, "the regex module is deprecated; please use the qmx module") < 0)
        return -1;
    // casefold has 256 bytes, the size new_regex demands of a translate argument, so it can be
    // passed to compile as it is. Entry 'A' (65) holds 'a' (97), and bytes that are not upper case
    // map to themselves.
    UmRef casefold(UmString_FromStringAndSize(nullptr, 256));
    if (!casefold)
        return -1;
    char *s = UmString_AS_STRING(casefold.get());
    for (int i = 0; i < 256; i++)
        s[i] = static_cast<char>(isupper(i) ? tolower(i) : i);
    return UmModule_AddObject(module, "casefold", casefold.release());
}

const UmModuleSpec regex_module = {
    .name = "regex",
    .methods = regex_functions,
    .exceptions = exceptions,
    .init = finish_module,
};

}  // namespace

extern "C" void initregex(void) {
    Regex_Type.ob_type = &UmType_Type;
    _UmModule_FromSpec(regex_module);
}
