// The built-in module table: every extension module linked into the
// executable, with its initialiser, in the order of
// sys.builtin_module_names. A module joins the table by adding its entry
// here, at its place in the order below:
//
//   thread, signal, posix, errno, _qmx, _codecs, zipimport, _symtable,
//   readline, array, cmath, math, struct, time, operator, _weakref,
//   _testcapi, _random, collections, itertools, strop, unicodedata,
//   _locale, fcntl, pwd, grp, select, _csv, _socket, crypt, termios,
//   resource, audioop, imageop, rgbimg, md5, sha, timing, gdbm, binascii,
//   parser, cStringIO, cPickle, zlib, _multibytecodec, _codecs_cn,
//   _codecs_hk, _codecs_iso2022, _codecs_jp, _codecs_kr, _codecs_tw,
//   xxsubtype, regex, _hotshot, datetime, _bisect, _heapq, bz2, marshal,
//   imp, __main__, __builtin__, sys, exceptions, gc.
#include "Umbrix.h"

extern "C" {
void initthread(void);
void init_codecs(void);
void initzipimport(void);
void init_weakref(void);
void initzlib(void);
void initmarshal(void);
void initimp(void);
void initgc(void);
}

namespace {

// The entries without an initialiser are the modules that start-up makes
// itself; they cannot be initialised again.
UmInittabEntry builtin_modules[] = {
    {"thread", initthread},
    {"_codecs", init_codecs},
    {"zipimport", initzipimport},
    {"_weakref", init_weakref},
    {"zlib", initzlib},
    {"marshal", initmarshal},
    {"imp", initimp},
    {"__main__", nullptr},
    {"__builtin__", nullptr},
    {"sys", nullptr},
    {"exceptions", nullptr},
    {"gc", initgc},
    {nullptr, nullptr},
};

}  // namespace

UmInittabEntry *UmImport_Inittab = builtin_modules;
