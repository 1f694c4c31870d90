// Value building by format string, calls of script objects with built
// arguments, and module creation from method tables.
#include "Umbrix.h"
#include "umref.hpp"

#include <limits.h>
#include <stdarg.h>
#include <string.h>

extern "C" {
// The full dotted name of the extension module being loaded, set by the
// loader so that a module inside a package gets its qualified name.
const char *_Um_PackageContext = nullptr;
}

namespace {

// Units of a format (or of one bracketed group) at its outer level, up to
// endchar; -1 with SystemError when the string ends first.
int countformat(const char *format, int endchar) {
    int count = 0;
    int level = 0;
    while (level > 0 || *format != endchar) {
        switch (*format) {
        case '\0':
            UmErr_SetString(UmExc_SystemError, "unmatched paren in format");
            return -1;
        case '(':
        case '[':
        case '{':
            if (level == 0)
                count++;
            level++;
            break;
        case ')':
        case ']':
        case '}':
            level--;
            break;
        case '#':
        case '&':
        case ',':
        case ':':
        case ' ':
        case '\t':
            break;
        default:
            if (level == 0)
                count++;
        }
        format++;
    }
    return count;
}

UmObject *do_mkvalue(const char **p_format, va_list *p_va);

// Builds and releases the n items of a container that could not be made,
// so that every unit still consumes its arguments and every N object is
// released.
void drain_items(const char **p_format, va_list *p_va, int n) {
    for (int i = 0; i < n; i++) {
        UmObject *w = do_mkvalue(p_format, p_va);
        Um_XDECREF(w);
    }
}

// A failed item is replaced by None so that the later units still consume
// their arguments; the container then fails as a whole.
template <bool IsList>
UmObject *do_mksequence(const char **p_format, va_list *p_va, int endchar, int n) {
    if (n < 0)
        return nullptr;
    UmObject *v = IsList ? UmList_New(n) : UmTuple_New(n);
    if (v == nullptr) {
        UmObject *t, *val, *tb;
        UmErr_Fetch(&t, &val, &tb);
        drain_items(p_format, p_va, n);
        UmErr_Restore(t, val, tb);
        return nullptr;
    }
    bool itemfailed = false;
    for (int i = 0; i < n; i++) {
        UmObject *w = do_mkvalue(p_format, p_va);
        if (w == nullptr) {
            itemfailed = true;
            Um_INCREF(Um_None);
            w = Um_None;
        }
        if (IsList)
            UmList_SET_ITEM(v, i, w);
        else
            UmTuple_SET_ITEM(v, i, w);
    }
    if (itemfailed) {
        Um_DECREF(v);
        return nullptr;
    }
    if (**p_format != endchar) {
        Um_DECREF(v);
        UmErr_SetString(UmExc_SystemError, "Unmatched paren in format");
        return nullptr;
    }
    if (endchar)
        ++*p_format;
    return v;
}

UmObject *do_mkdict(const char **p_format, va_list *p_va, int endchar, int n) {
    if (n < 0)
        return nullptr;
    UmRef d(UmDict_New());
    if (!d)
        return nullptr;
    // Pairs are stored as they are built; the first failure ends the build
    // without consuming the rest of the format.
    for (int i = 0; i < n; i += 2) {
        bool itemfailed = false;
        UmObject *k = do_mkvalue(p_format, p_va);
        if (k == nullptr) {
            itemfailed = true;
            Um_INCREF(Um_None);
            k = Um_None;
        }
        UmObject *v = do_mkvalue(p_format, p_va);
        if (v == nullptr) {
            itemfailed = true;
            Um_INCREF(Um_None);
            v = Um_None;
        }
        int err = UmDict_SetItem(d.get(), k, v);
        Um_DECREF(k);
        Um_DECREF(v);
        if (err < 0 || itemfailed)
            return nullptr;
    }
    if (**p_format != endchar) {
        UmErr_SetString(UmExc_SystemError, "Unmatched paren in format");
        return nullptr;
    }
    if (endchar)
        ++*p_format;
    return d.release();
}

// The length after a text unit marked with '#' (stepped over), else -1.
int hash_length(const char **p_format, va_list *p_va) {
    if (**p_format != '#')
        return -1;
    ++*p_format;
    return va_arg(*p_va, int);
}

// The length of a text given with a negative length: up to its NUL.
bool text_length(size_t m, int *n) {
    if (m > (size_t)INT_MAX) {
        UmErr_SetString(UmExc_OverflowError, "string too long for Umbrix string");
        return false;
    }
    *n = (int)m;
    return true;
}

UmObject *do_mkvalue(const char **p_format, va_list *p_va) {
    for (;;) {
        switch (*(*p_format)++) {
        case '(':
            return do_mksequence<false>(p_format, p_va, ')', countformat(*p_format, ')'));
        case '[':
            return do_mksequence<true>(p_format, p_va, ']', countformat(*p_format, ']'));
        case '{':
            return do_mkdict(p_format, p_va, '}', countformat(*p_format, '}'));
        case 'b':
        case 'B':
        case 'h':
        case 'i':
            return UmInt_FromLong((long)va_arg(*p_va, int));
        case 'H':
            return UmInt_FromLong((long)va_arg(*p_va, unsigned int));
        case 'l':
            return UmInt_FromLong(va_arg(*p_va, long));
        case 'k':
            // The same 32-bit word read as signed.
            return UmInt_FromLong((long)va_arg(*p_va, unsigned long));
        case 'L':
            return UmLong_FromLongLong(va_arg(*p_va, UM_LONG_LONG));
        case 'K':
            return UmLong_FromLongLong((UM_LONG_LONG)va_arg(*p_va, unsigned UM_LONG_LONG));
        case 'u': {
            const Um_UNICODE *u = va_arg(*p_va, Um_UNICODE *);
            int n = hash_length(p_format, p_va);
            if (u == nullptr)
                Um_RETURN_NONE;
            if (n < 0) {
                size_t m = 0;
                while (u[m] != 0)
                    m++;
                if (!text_length(m, &n))
                    return nullptr;
            }
            return UmUnicode_FromUnicode(u, n);
        }
        case 'f':
        case 'd':
            return UmFloat_FromDouble(va_arg(*p_va, double));
        case 'D':
            return UmComplex_FromCComplex(*(va_arg(*p_va, UmComplexValue *)));
        case 'c': {
            char p = (char)va_arg(*p_va, int);
            return UmString_FromStringAndSize(&p, 1);
        }
        case 's':
        case 'z': {
            const char *str = va_arg(*p_va, const char *);
            int n = hash_length(p_format, p_va);
            if (str == nullptr)
                Um_RETURN_NONE;
            if (n < 0 && !text_length(strlen(str), &n))
                return nullptr;
            return UmString_FromStringAndSize(str, n);
        }
        case 'N':
        case 'S':
        case 'O': {
            char unit = (*p_format)[-1];
            if (**p_format == '&') {
                typedef UmObject *(*converter)(void *);
                converter func = va_arg(*p_va, converter);
                void *arg = va_arg(*p_va, void *);
                ++*p_format;
                return func(arg);
            }
            UmObject *v = va_arg(*p_va, UmObject *);
            if (v != nullptr) {
                if (unit != 'N')
                    Um_INCREF(v);
            } else if (!UmErr_Occurred()) {
                // A null object without an error means the caller lost the
                // error of the call that made it.
                UmErr_SetString(UmExc_SystemError, "NULL object passed to Um_BuildValue");
            }
            return v;
        }
        case ':':
        case ',':
        case ' ':
        case '\t':
            break;
        default:
            UmErr_SetString(UmExc_SystemError, "bad format char passed to Um_BuildValue");
            return nullptr;
        }
    }
}

UmObject *va_build_value(const char *format, va_list *p_va) {
    if (format == nullptr)
        format = "";
    const char *f = format;
    int n = countformat(f, '\0');
    if (n < 0)
        return nullptr;
    if (n == 0)
        Um_RETURN_NONE;
    if (n == 1)
        return do_mkvalue(&f, p_va);
    return do_mksequence<false>(&f, p_va, '\0', n);
}

}  // namespace

UmObject *Um_BuildValue(const char *format, ...) {
    va_list va;
    va_start(va, format);
    UmObject *retval = va_build_value(format, &va);
    va_end(va);
    return retval;
}

UmObject *Um_VaBuildValue(const char *format, va_list va) {
    va_list lva;
    va_copy(lva, va);
    UmObject *retval = va_build_value(format, &lva);
    va_end(lva);
    return retval;
}

// The call through which native code calls back into scripts: a null
// argument tuple means no arguments.
UmObject *UmEval_CallObjectWithKeywords(UmObject *func, UmObject *arg, UmObject *kw) {
    UmRef args;
    if (arg == nullptr) {
        args.reset(UmTuple_New(0));
        if (!args)
            return nullptr;
    } else if (!UmTuple_Check(arg)) {
        UmErr_SetString(UmExc_TypeError, "argument list must be a tuple");
        return nullptr;
    } else {
        args = UmRef::borrow(arg);
    }
    if (kw != nullptr && !UmDict_Check(kw)) {
        UmErr_SetString(UmExc_TypeError, "keyword list must be a dictionary");
        return nullptr;
    }
    return UmObject_Call(func, args.get(), kw);
}

// A null format calls with no arguments.
UmObject *UmEval_CallFunction(UmObject *obj, const char *format, ...) {
    va_list va;
    va_start(va, format);
    UmObject *args = format != nullptr ? va_build_value(format, &va) : UmTuple_New(0);
    va_end(va);
    if (args == nullptr)
        return nullptr;
    UmObject *res = UmEval_CallObject(obj, args);
    Um_DECREF(args);
    return res;
}

UmObject *UmEval_CallMethod(UmObject *obj, const char *methodname, const char *format, ...) {
    UmRef meth(UmObject_GetAttrString(obj, methodname));
    if (!meth)
        return nullptr;
    va_list va;
    va_start(va, format);
    UmObject *args = format != nullptr ? va_build_value(format, &va) : UmTuple_New(0);
    va_end(va);
    if (args == nullptr)
        return nullptr;
    UmObject *res = UmEval_CallObject(meth.get(), args);
    Um_DECREF(args);
    return res;
}

// Creates (or finds) the module and fills it from the method table; the
// result is borrowed from the modules dictionary.
UmObject *Um_InitModule4(const char *name, UmMethodDef *methods, const char *doc,
                         UmObject *passthrough, int module_api_version) {
    if (!Um_IsInitialized())
        Um_FatalError("Interpreter not initialized (version mismatch?)");
    if (module_api_version != UMBRIX_API_VERSION) {
        char message[512];
        UmOS_snprintf(message, sizeof message,
                      "Umbrix C API version mismatch for module %.100s: This Umbrix has API "
                      "version %d, module %.100s has version %d.",
                      name, UMBRIX_API_VERSION, name, module_api_version);
        if (UmErr_Warn(UmExc_RuntimeWarning, message))
            return nullptr;
    }
    if (_Um_PackageContext != nullptr) {
        const char *p = strrchr(_Um_PackageContext, '.');
        if (p != nullptr && strcmp(name, p + 1) == 0) {
            name = _Um_PackageContext;
            _Um_PackageContext = nullptr;
        }
    }
    UmObject *m = UmImport_AddModule(name);
    if (m == nullptr)
        return nullptr;
    UmObject *d = UmModule_GetDict(m);
    if (d == nullptr)
        return nullptr;
    if (methods != nullptr) {
        UmRef n(UmString_FromString(name));
        if (!n)
            return nullptr;
        for (UmMethodDef *ml = methods; ml->ml_name != nullptr; ml++) {
            if (ml->ml_flags & (METH_CLASS | METH_STATIC)) {
                UmErr_SetString(UmExc_ValueError,
                                "module functions cannot set METH_CLASS or METH_STATIC");
                return nullptr;
            }
            UmRef v(UmCFunction_NewEx(ml, passthrough, n.get()));
            if (!v || UmDict_SetItemString(d, ml->ml_name, v.get()) != 0)
                return nullptr;
        }
    }
    if (doc != nullptr) {
        UmRef v(UmString_FromString(doc));
        if (!v || UmDict_SetItemString(d, "__doc__", v.get()) != 0)
            return nullptr;
    }
    return m;
}

// Takes over the value's reference on success only.
int UmModule_AddObject(UmObject *m, const char *name, UmObject *o) {
    if (m == nullptr || !UmModule_Check(m)) {
        UmErr_SetString(UmExc_TypeError, "UmModule_AddObject() needs module as first arg");
        return -1;
    }
    if (o == nullptr) {
        // Passing a failed constructor's result keeps its error.
        if (!UmErr_Occurred())
            UmErr_SetString(UmExc_TypeError, "UmModule_AddObject() needs non-NULL value");
        return -1;
    }
    UmObject *dict = ((UmModuleObject *)m)->md_dict;
    if (dict == nullptr) {
        const char *mname = UmModule_GetName(m);
        UmErr_Format(UmExc_SystemError, "module '%s' has no __dict__", mname ? mname : "?");
        return -1;
    }
    if (UmDict_SetItemString(dict, name, o) != 0)
        return -1;
    Um_DECREF(o);
    return 0;
}

int UmModule_AddIntConstant(UmObject *m, const char *name, long value) {
    UmObject *v = UmInt_FromLong(value);
    if (UmModule_AddObject(m, name, v) != 0) {
        Um_XDECREF(v);
        return -1;
    }
    return 0;
}

int UmModule_AddStringConstant(UmObject *m, const char *name, const char *value) {
    UmObject *v = UmString_FromString(value);
    if (UmModule_AddObject(m, name, v) != 0) {
        Um_XDECREF(v);
        return -1;
    }
    return 0;
}
