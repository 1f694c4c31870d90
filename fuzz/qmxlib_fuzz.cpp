// The qmx library's pattern compiler over arbitrary pattern text, then
// the compiled pattern over a subject: search, findall, split and sub
// with a template. The compiler may refuse a pattern only with
// qmx.error (or the recursion limit, or memory); a program it makes must
// pass _qmx.compile's check and never give an engine error. Matching runs
// under a step budget, so that exponential patterns end.
//
// Input: one flags byte (bit 7: pattern and subject as unicode), then the
// pattern, a zero byte, the subject, a zero byte and the template.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Umbrix.h"
#include "../Modules/_qmxengine.hpp"

namespace {

UmObject *qmx_module;
UmObject *qmx_error;

// The script library beside the build directory that holds this program.
void point_at_library() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        abort();
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    setenv("UMBRIXPATH", (dir + "/../lib").c_str(), 1);
}

bool message_starts(UmObject *value, const char *prefix) {
    UmObject *s = value ? UmObject_Str(value) : nullptr;
    bool found = s && UmString_Check(s) && strncmp(UmString_AS_STRING(s), prefix, strlen(prefix)) == 0;
    Um_XDECREF(s);
    UmErr_Clear();
    return found;
}

// Clears an error that the call may give; aborts on any other.
void allow(bool compiling) {
    UmObject *type, *value, *tb;
    UmErr_Fetch(&type, &value, &tb);
    if (type == nullptr)
        return;
    UmErr_NormalizeException(&type, &value, &tb);
    bool fine = UmErr_GivenExceptionMatches(type, UmExc_MemoryError);
    if (UmErr_GivenExceptionMatches(type, UmExc_RuntimeError))
        fine = message_starts(value, "maximum recursion depth") ||
               message_starts(value, "the step budget of the match ran out");
    if (compiling && UmErr_GivenExceptionMatches(type, qmx_error))
        fine = true;
    if (!compiling && (UmErr_GivenExceptionMatches(type, qmx_error) ||
                       UmErr_GivenExceptionMatches(type, UmExc_IndexError)))
        fine = true;  // a template the pattern cannot fill
    if (!fine) {
        UmErr_Restore(type, value, tb);
        UmErr_Print();
        abort();
    }
    Um_XDECREF(type);
    Um_XDECREF(value);
    Um_XDECREF(tb);
}

UmObject *text(const uint8_t *data, size_t size, bool wide) {
    if (wide)
        return UmUnicode_DecodeLatin1(reinterpret_cast<const char *>(data), static_cast<int>(size), nullptr);
    return UmString_FromStringAndSize(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (qmx_module == nullptr) {
        point_at_library();
        Um_NoSiteFlag = 1;
        Um_Initialize();
        qmx_module = UmImport_ImportModule("qmx");
        if (qmx_module == nullptr) {
            UmErr_Print();
            abort();
        }
        qmx_error = UmObject_GetAttrString(qmx_module, "error");
        qmx_module_budget = 20000;
    }
    if (size < 1 || size > 4096)
        return 0;
    uint8_t options = data[0];
    const uint8_t *rest = data + 1, *end = data + size;
    const uint8_t *cut = static_cast<const uint8_t *>(memchr(rest, 0, end - rest));
    const uint8_t *pattern_end = cut ? cut : end;
    const uint8_t *subject = cut ? cut + 1 : end;
    const uint8_t *cut2 = static_cast<const uint8_t *>(memchr(subject, 0, end - subject));
    const uint8_t *subject_end = cut2 ? cut2 : end;
    const uint8_t *templ = cut2 ? cut2 + 1 : end;
    if (subject_end - subject > 64)
        subject_end = subject + 64;
    bool wide = options & 0x80;

    UmObject *pattern_obj = text(rest, pattern_end - rest, wide);
    UmObject *subject_obj = text(subject, subject_end - subject, wide);
    UmObject *templ_obj = text(templ, end - templ, wide);
    int flags = options & 0x7e;
    UmObject *compiled = UmObject_CallMethod(qmx_module, "compile", "Oi", pattern_obj, flags);
    if (compiled == nullptr) {
        allow(true);
    } else {
        const char *calls[] = {"search", "findall", "split", "match"};
        for (const char *name : calls) {
            UmObject *r = UmObject_CallMethod(compiled, name, "O", subject_obj);
            if (r == nullptr)
                allow(false);
            Um_XDECREF(r);
        }
        UmObject *r = UmObject_CallMethod(compiled, "subn", "OO", templ_obj, subject_obj);
        if (r == nullptr)
            allow(false);
        Um_XDECREF(r);
        Um_DECREF(compiled);
    }
    Um_XDECREF(pattern_obj);
    Um_XDECREF(subject_obj);
    Um_XDECREF(templ_obj);
    return 0;
}
