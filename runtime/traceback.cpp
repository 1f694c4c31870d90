// Tracebacks: the entries the evaluation loop adds for every frame an
// exception leaves, and the "Traceback (most recent call last):" report
// with the source line of each entry.
#define UM_SOURCE_FILE "runtime/traceback"
#include "Umbrix.h"
#include "structmember.h"

#include <stdio.h>
#include <string.h>

namespace {

// Limits of the report: path buffer, line buffer, default entry count.
constexpr int kPathBuf = 256;
constexpr int kLineBuf = 2000;
constexpr int kDefaultLimit = 1000;

#define OFF(x) offsetof(UmTracebackObject, x)

UmOldMemberDef tb_memberlist[] = {
    {"tb_next", T_OBJECT, OFF(tb_next), READONLY},
    {"tb_frame", T_OBJECT, OFF(tb_frame), READONLY},
    {"tb_lasti", T_INT, OFF(tb_lasti), READONLY},
    {"tb_lineno", T_INT, OFF(tb_lineno), READONLY},
    {nullptr, 0, 0, 0},
};

#undef OFF

UmObject *tb_getattr(UmObject *tb, char *name) {
    return UmMember_Get((const char *)tb, tb_memberlist, name);
}

void tb_dealloc(UmObject *op) {
    UmTracebackObject *tb = (UmTracebackObject *)op;
    UmObject_GC_UnTrack(tb);
    // Long chains of tb_next are released through the delete-later chain
    // instead of by unbounded recursion.
    Um_TRASHCAN_SAFE_BEGIN(tb)
    Um_XDECREF(tb->tb_next);
    Um_XDECREF(tb->tb_frame);
    UmObject_GC_Del(tb);
    Um_TRASHCAN_SAFE_END(tb)
}

int tb_traverse(UmObject *op, visitproc visit, void *arg) {
    UmTracebackObject *tb = (UmTracebackObject *)op;
    if (tb->tb_next != nullptr) {
        int r = visit((UmObject *)tb->tb_next, arg);
        if (r != 0)
            return r;
    }
    if (tb->tb_frame != nullptr) {
        int r = visit((UmObject *)tb->tb_frame, arg);
        if (r != 0)
            return r;
    }
    return 0;
}

int tb_clear(UmObject *op) {
    UmTracebackObject *tb = (UmTracebackObject *)op;
    Um_CLEAR(tb->tb_next);
    Um_CLEAR(tb->tb_frame);
    return 0;
}

}  // namespace

UmTypeObject UmTraceBack_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "traceback",
    .tp_basicsize = sizeof(UmTracebackObject),
    .tp_itemsize = 0,
    .tp_dealloc = tb_dealloc,
    .tp_getattr = tb_getattr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = tb_traverse,
    .tp_clear = tb_clear,
};

int UmTraceBack_Here(UmFrameObject *frame) {
    if (frame == nullptr || !UmFrame_Check((UmObject *)frame)) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmThreadState *tstate = frame->f_tstate;
    UmObject *old = tstate->curexc_traceback;
    if (old != nullptr && !UmTraceBack_Check(old)) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmTracebackObject *tb = UmObject_GC_New(UmTracebackObject, &UmTraceBack_Type);
    if (tb == nullptr)
        return -1;
    Um_XINCREF(old);
    tb->tb_next = (UmTracebackObject *)old;
    Um_INCREF(frame);
    tb->tb_frame = frame;
    tb->tb_lasti = frame->f_lasti;
    tb->tb_lineno = UmCode_Addr2Line(frame->f_code, frame->f_lasti);
    UmObject_GC_Track(tb);
    // The allocation may have run a collection, but nothing replaces the
    // pending traceback meanwhile.
    tstate->curexc_traceback = (UmObject *)tb;
    Um_XDECREF(old);
    return 0;
}

namespace {

// Opens a source file for reading. The system's separator is '\\', with
// '/' accepted; the host only knows '/', so the name is translated for the
// open call alone.
FILE *open_source(const char *path) {
    char buf[kPathBuf];
    size_t n = strlen(path);
    if (n >= sizeof buf)
        return fopen(path, "rb");
    for (size_t i = 0; i <= n; i++)
        buf[i] = path[i] == UM_SEP ? '/' : path[i];
    return fopen(buf, "rb");
}

// The file of an entry: the recorded name, else the same last component in
// each directory of sys.path, whose path is then left in path.
FILE *find_source(const char *filename, char *path, bool *searched) {
    *searched = false;
    FILE *xfp = open_source(filename);
    if (xfp != nullptr)
        return xfp;
    const char *tail = strrchr(filename, UM_SEP);
    const char *alt = strrchr(filename, UM_ALTSEP);
    if (alt != nullptr && (tail == nullptr || alt > tail))
        tail = alt;
    tail = tail == nullptr ? filename : tail + 1;
    size_t taillen = strlen(tail);

    UmObject *syspath = UmSys_GetObject("path");
    if (syspath == nullptr || !UmList_Check(syspath))
        return nullptr;
    for (int i = 0; i < UmList_GET_SIZE(syspath); i++) {
        UmObject *v = UmList_GetItem(syspath, i);
        if (v == nullptr) {
            UmErr_Clear();
            break;
        }
        if (!UmString_Check(v))
            continue;
        size_t len = (size_t)UmString_GET_SIZE(v);
        if (len + 1 + taillen >= (size_t)kPathBuf)
            continue;
        if (strlen(UmString_AS_STRING(v)) != len)
            continue;
        memcpy(path, UmString_AS_STRING(v), len);
        if (len > 0 && path[len - 1] != UM_SEP)
            path[len++] = UM_SEP;
        memcpy(path + len, tail, taillen + 1);
        xfp = open_source(path);
        if (xfp != nullptr) {
            *searched = true;
            return xfp;
        }
    }
    return nullptr;
}

// Writes one entry: the "File" line and, when the source can be read, the
// line itself without its indentation.
int tb_displayline(UmObject *f, const char *filename, int lineno, const char *name) {
    char path[kPathBuf];
    bool searched;
    FILE *xfp = find_source(filename, path, &searched);
    if (searched)
        filename = path;

    char linebuf[kLineBuf];
    UmOS_snprintf(linebuf, sizeof linebuf, "  File \"%.500s\", line %d, in %.500s\n", filename,
                  lineno, name);
    int err = UmFile_WriteString(linebuf, f);
    if (xfp == nullptr)
        return err;
    if (err != 0) {
        fclose(xfp);
        return err;
    }

    // Reads lines 1 .. lineno; a line longer than the buffer comes in pieces,
    // of which the last stays in the buffer.
    bool found = lineno > 0;
    for (int i = 0; i < lineno && found; i++) {
        char *last = &linebuf[sizeof linebuf - 2];
        bool got = false;
        do {
            *last = '\0';
            if (Um_UniversalNewlineFgets(linebuf, sizeof linebuf, xfp, nullptr) == nullptr)
                break;
            got = true;
        } while (*last != '\0' && *last != '\n');
        if (!got)
            found = false;
    }
    if (found) {
        char *p = linebuf;
        while (*p == ' ' || *p == '\t' || *p == '\014')
            p++;
        err = UmFile_WriteString("    ", f);
        if (err == 0)
            err = UmFile_WriteString(p, f);
        if (err == 0 && strchr(p, '\n') == nullptr)
            err = UmFile_WriteString("\n", f);
    }
    fclose(xfp);
    return err;
}

int tb_printinternal(UmTracebackObject *tb, UmObject *f, int limit) {
    int depth = 0;
    for (UmTracebackObject *t = tb; t != nullptr; t = t->tb_next)
        depth++;
    int err = 0;
    while (tb != nullptr && err == 0) {
        if (depth <= limit) {
            UmCodeObject *co = tb->tb_frame->f_code;
            if (!UmString_Check(co->co_filename) || !UmString_Check(co->co_name))
                return -1;
            err = tb_displayline(f, UmString_AS_STRING(co->co_filename), tb->tb_lineno,
                                 UmString_AS_STRING(co->co_name));
        }
        depth--;
        tb = tb->tb_next;
        if (err == 0)
            err = UmErr_CheckSignals();
    }
    return err;
}

}  // namespace

int UmTraceBack_Print(UmObject *v, UmObject *f) {
    if (v == nullptr)
        return 0;
    if (!UmTraceBack_Check(v)) {
        UmErr_BadInternalCall();
        return -1;
    }
    int limit = kDefaultLimit;
    UmObject *limitv = UmSys_GetObject("tracebacklimit");
    if (limitv != nullptr && UmInt_Check(limitv)) {
        long l = UmInt_AsLong(limitv);
        if (l <= 0)
            return 0;
        limit = l > INT_MAX ? INT_MAX : (int)l;
    }
    int err = UmFile_WriteString("Traceback (most recent call last):\n", f);
    if (err == 0)
        err = tb_printinternal((UmTracebackObject *)v, f, limit);
    return err;
}
