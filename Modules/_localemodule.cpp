// The _locale module: setting and querying the locale categories, the
// numeric and monetary conventions, and locale-aware comparison and
// transformation of strings, over the C library. Category numbers are the
// platform's (LC_CTYPE is 2, LC_ALL 31) and translated for each call; a
// number without a host category fails as the library fails for it. When
// the character types may have changed, the letter constants of the
// string and strop modules (if loaded) are rebuilt from the library's
// character classes.
#define UM_SOURCE_FILE "Modules/_localemodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

#include <ctype.h>
#include <limits.h>
#include <locale.h>
#include <string.h>

namespace {

UmObject *locale_error;

constexpr int kLcCtype = 2;
constexpr int kLcAll = 31;

struct Category {
    int platform;
    int host;
};

constexpr Category kCategories[] = {
    {kLcCtype, LC_CTYPE},  {16, LC_TIME}, {1, LC_COLLATE}, {4, LC_MONETARY},
    {8, LC_NUMERIC},       {kLcAll, LC_ALL},
};

// The host's category, or -1 when the platform number names none.
int host_category(int category) {
    for (const Category &c : kCategories)
        if (c.platform == category)
            return c.host;
    return -1;
}

// The library's setlocale for a platform category (null for an unknown one,
// as the library answers an unknown category).
const char *set_locale(int category, const char *locale) {
    int host = host_category(category);
    return host < 0 ? nullptr : setlocale(host, locale);
}

// The codes 0 to 255 that the library's class test accepts, as a str (new
// reference), or null.
UmObject *codes_where(int (*test)(int)) {
    char buf[256];
    int n = 0;
    for (int c = 0; c < 256; c++)
        if (test(c))
            buf[n++] = static_cast<char>(c);
    return UmString_FromStringAndSize(buf, n);
}

// Rebuilds string.uppercase, string.lowercase and string.letters, and
// strop.uppercase and strop.lowercase, for the modules already loaded (none
// is imported here). Failures end the refresh; the caller clears them.
void refresh_letter_constants() {
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *string = UmDict_GetItemString(modules, "string");
    UmObject *strop = UmDict_GetItemString(modules, "strop");
    UmObject *string_dict = string != nullptr && UmModule_Check(string) ? UmModule_GetDict(string) : nullptr;
    UmObject *strop_dict = strop != nullptr && UmModule_Check(strop) ? UmModule_GetDict(strop) : nullptr;
    if (string_dict == nullptr && strop_dict == nullptr)
        return;
    struct Constant {
        const char *name;
        int (*test)(int);
        bool in_strop;
    };
    const Constant constants[] = {
        {"uppercase", isupper, true},
        {"lowercase", islower, true},
        {"letters", isalpha, false},
    };
    for (const Constant &k : constants) {
        UmRef value(codes_where(k.test));
        if (!value)
            return;
        if (string_dict != nullptr && UmDict_SetItemString(string_dict, k.name, value.get()) < 0)
            return;
        if (k.in_strop && strop_dict != nullptr &&
            UmDict_SetItemString(strop_dict, k.name, value.get()) < 0)
            return;
    }
}

UmObject *locale_setlocale(UmObject *, UmObject *args) {
    int category;
    char *locale = nullptr;
    if (!UmArg_ParseTuple(args, "i|z:setlocale", &category, &locale))
        return nullptr;
    if (locale == nullptr) {
        const char *result = set_locale(category, nullptr);
        if (result == nullptr) {
            UmErr_SetString(locale_error, "locale query failed");
            return nullptr;
        }
        return UmString_FromString(result);
    }
    const char *result = set_locale(category, locale);
    if (result == nullptr) {
        UmErr_SetString(locale_error, "unsupported locale setting");
        return nullptr;
    }
    UmObject *name = UmString_FromString(result);
    if (name == nullptr)
        return nullptr;
    if (category == kLcCtype || category == kLcAll)
        refresh_letter_constants();
    // The refresh is best effort: whatever it left is dropped.
    UmErr_Clear();
    return name;
}

// A grouping string as a list: the values up to and including the first
// 0 or CHAR_MAX; [] for an empty string.
UmObject *grouping_to_list(const char *s) {
    UmRef list(UmList_New(0));
    if (!list)
        return nullptr;
    for (; *s != '\0'; s++) {
        int value = static_cast<signed char>(*s);
        UmRef item(UmInt_FromLong(value));
        if (!item || UmList_Append(list.get(), item.get()) < 0)
            return nullptr;
        if (value == CHAR_MAX)
            break;
    }
    // The terminating 0 of a grouping that does not end in CHAR_MAX.
    if (*s == '\0' && UmList_GET_SIZE(list.get()) > 0) {
        UmRef zero(UmInt_FromLong(0));
        if (!zero || UmList_Append(list.get(), zero.get()) < 0)
            return nullptr;
    }
    return list.release();
}

UmObject *locale_localeconv(UmObject *, UmObject *) {
    UmRef result(UmDict_New());
    if (!result)
        return nullptr;
    struct lconv *l = localeconv();
    auto put = [&](const char *key, UmObject *value) {
        if (value == nullptr)
            return false;
        int status = UmDict_SetItemString(result.get(), key, value);
        Um_DECREF(value);
        return status == 0;
    };
    auto text = [](const char *s) { return UmString_FromString(s); };
    auto number = [](char c) { return UmInt_FromLong(static_cast<signed char>(c)); };
    bool ok = put("decimal_point", text(l->decimal_point)) &&
              put("thousands_sep", text(l->thousands_sep)) &&
              put("grouping", grouping_to_list(l->grouping)) &&
              put("int_curr_symbol", text(l->int_curr_symbol)) &&
              put("currency_symbol", text(l->currency_symbol)) &&
              put("mon_decimal_point", text(l->mon_decimal_point)) &&
              put("mon_thousands_sep", text(l->mon_thousands_sep)) &&
              put("mon_grouping", grouping_to_list(l->mon_grouping)) &&
              put("positive_sign", text(l->positive_sign)) &&
              put("negative_sign", text(l->negative_sign)) &&
              put("int_frac_digits", number(l->int_frac_digits)) &&
              put("frac_digits", number(l->frac_digits)) &&
              put("p_cs_precedes", number(l->p_cs_precedes)) &&
              put("p_sep_by_space", number(l->p_sep_by_space)) &&
              put("n_cs_precedes", number(l->n_cs_precedes)) &&
              put("n_sep_by_space", number(l->n_sep_by_space)) &&
              put("p_sign_posn", number(l->p_sign_posn)) &&
              put("n_sign_posn", number(l->n_sign_posn));
    if (!ok)
        return nullptr;
    return result.release();
}

UmObject *locale_strcoll(UmObject *, UmObject *args) {
    char *a, *b;
    if (!UmArg_ParseTuple(args, "ss:strcoll", &a, &b))
        return nullptr;
    return UmInt_FromLong(strcoll(a, b));
}

UmObject *locale_strxfrm(UmObject *, UmObject *args) {
    char *s;
    if (!UmArg_ParseTuple(args, "s:strxfrm", &s))
        return nullptr;
    size_t n = strlen(s) + 1;
    char *buf = static_cast<char *>(UmMem_Malloc(n));
    if (buf == nullptr)
        return UmErr_NoMemory();
    size_t m = strxfrm(buf, s, n);
    if (m >= n) {
        // The transformed text and its NUL did not fit.
        char *grown = m < SIZE_MAX ? static_cast<char *>(UmMem_Realloc(buf, m + 1)) : nullptr;
        if (grown == nullptr) {
            UmMem_Free(buf);
            return UmErr_NoMemory();
        }
        buf = grown;
        strxfrm(buf, s, m + 1);
    }
    UmObject *result = UmString_FromString(buf);
    UmMem_Free(buf);
    return result;
}

UmMethodDef locale_methods[] = {
    {"setlocale", UmCFunction_CAST(locale_setlocale), METH_VARARGS,
     "(integer,string=None) -> string. Activates/queries locale processing."},
    {"localeconv", UmCFunction_CAST(locale_localeconv), METH_NOARGS,
     "() -> dict. Returns numeric and monetary locale-specific parameters."},
    {"strcoll", UmCFunction_CAST(locale_strcoll), METH_VARARGS,
     "string,string -> int. Compares two strings according to the locale."},
    {"strxfrm", UmCFunction_CAST(locale_strxfrm), METH_VARARGS,
     "string -> string. Returns a string that behaves for cmp locale-aware."},
    {nullptr, nullptr, 0, nullptr},
};

const UmModuleException locale_exceptions[] = {
    {"Error", "locale.Error", &locale_error},
};

const UmIntConstant locale_constants[] = {
    {"LC_CTYPE", kLcCtype}, {"LC_TIME", 16}, {"LC_COLLATE", 1}, {"LC_MONETARY", 4},
    {"LC_NUMERIC", 8},      {"LC_ALL", kLcAll}, {"CHAR_MAX", 127},
};

const UmModuleSpec locale_module = {
    .name = "_locale",
    .doc = "Support for POSIX locales.",
    .methods = locale_methods,
    .exceptions = locale_exceptions,
    .int_constants = locale_constants,
};

}  // namespace

extern "C" void init_locale(void) { _UmModule_FromSpec(locale_module); }
