// cPickle's reader over arbitrary bytes from an in-memory file. The first
// byte chooses the class lookup: refuse every global, or allow a short
// list of harmless classes (so the data cannot call arbitrary globals);
// and whether persistent ids are collected. The rest is the stream, read
// with load and with noload. What loads is written again in each protocol.
#include <cstdint>
#include <cstdlib>

#include "Umbrix.h"

namespace {

UmObject *cpickle;
UmObject *cstringio;
UmObject *finder;  // the lookup of harmless classes

const char setup[] =
    "class Old:\n"
    "    pass\n"
    "class OldArgs:\n"
    "    def __init__(self, *args): self.args = args\n"
    "class New(object):\n"
    "    pass\n"
    "class Slotted(object):\n"
    "    __slots__ = ('a', 'b')\n"
    "class WithState(object):\n"
    "    def __setstate__(self, state): self.state = state\n"
    "import copy_reg\n"
    "allowed = {('__main__', 'Old'): Old, ('__main__', 'OldArgs'): OldArgs,\n"
    "           ('__main__', 'New'): New, ('__main__', 'Slotted'): Slotted,\n"
    "           ('__main__', 'WithState'): WithState,\n"
    "           ('copy_reg', '__newobj__'): copy_reg.__newobj__,\n"
    "           ('copy_reg', '_reconstructor'): copy_reg._reconstructor,\n"
    "           ('__builtin__', 'complex'): complex, ('__builtin__', 'object'): object}\n"
    "def find(module, name):\n"
    "    try:\n"
    "        return allowed[(module, name)]\n"
    "    except (KeyError, TypeError):\n"
    "        raise ValueError('not allowed')\n";

UmObject *unpickler_over(const uint8_t *data, size_t size, bool harmless, bool collect) {
    UmObject *f = UmObject_CallMethod(cstringio, "StringIO", "(s#)", data, static_cast<int>(size));
    if (f == nullptr)
        abort();
    UmObject *u = UmObject_CallMethod(cpickle, "Unpickler", "(O)", f);
    Um_DECREF(f);
    if (u == nullptr)
        abort();
    if (UmObject_SetAttrString(u, "find_global", harmless ? finder : Um_None) < 0)
        abort();
    if (collect) {
        UmObject *ids = UmList_New(0);
        if (ids == nullptr || UmObject_SetAttrString(u, "persistent_load", ids) < 0)
            abort();
        Um_DECREF(ids);
    }
    return u;
}

void write_again(UmObject *v) {
    for (int proto = 0; proto <= 2; proto++) {
        UmObject *s = UmObject_CallMethod(cpickle, "dumps", "(Oi)", v, proto);
        if (s == nullptr) {
            UmErr_Clear();  // loaded objects need not be picklable
            continue;
        }
        UmObject *u = UmObject_CallMethod(cpickle, "loads", "(O)", s);
        Um_XDECREF(u);
        UmErr_Clear();
        Um_DECREF(s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        Um_NoSiteFlag = 1;
        Um_Initialize();
        cpickle = UmImport_ImportModule("cPickle");
        cstringio = UmImport_ImportModule("cStringIO");
        UmObject *main = UmImport_AddModule("__main__");
        if (cpickle == nullptr || cstringio == nullptr || main == nullptr)
            abort();
        UmObject *d = UmModule_GetDict(main);
        UmObject *r = UmRun_String(setup, 257, d, d);
        if (r == nullptr)
            abort();
        Um_DECREF(r);
        finder = UmDict_GetItemString(d, "find");
        if (finder == nullptr)
            abort();
        Um_INCREF(finder);
        initialised = true;
    }
    if (size < 1 || size > 1 << 16)
        return 0;
    bool harmless = data[0] & 1;
    bool collect = data[0] & 2;
    UmObject *u = unpickler_over(data + 1, size - 1, harmless, collect);
    // Two loads: the second reads on after the first and shares its memo.
    for (int i = 0; i < 2; i++) {
        UmObject *v = UmObject_CallMethod(u, "load", nullptr);
        if (v != nullptr) {
            write_again(v);
            Um_DECREF(v);
        }
        UmErr_Clear();
    }
    Um_DECREF(u);
    u = unpickler_over(data + 1, size - 1, harmless, collect);
    UmObject *v = UmObject_CallMethod(u, "noload", nullptr);
    Um_XDECREF(v);
    UmErr_Clear();
    Um_DECREF(u);
    return 0;
}
