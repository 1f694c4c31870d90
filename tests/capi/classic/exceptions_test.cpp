// The standard exception classes: the hierarchy, the modules that hold
// them, argument handling, the str forms and the Unicode errors.
#include "classic_helpers.h"

namespace {

// Calls an exception class with the given arguments; new instance.
UmObject *make(UmObject *klass, std::initializer_list<UmObject *> args) {
    // The UmRef owns the argument tuple and releases it once the call is done. The result is a new
    // reference for the caller to hold, or null with the error left pending, which the failing
    // cases pick up with um_take_error().
    UmRef t(tuple_of(args));
    return UmObject_Call(klass, t.get(), nullptr);
}

// Both this helper and the int one below return a new reference, so every use wraps the result in
// a UmRef at once.
UmObject *s(const char *text) { return UmString_FromString(text); }
UmObject *i(long v) { return UmInt_FromLong(v); }

// Checks the class tree through the raw cl_bases tuples first, then through the matching function
// that exception handling relies on.
TEST(Exceptions, HierarchyAndMatching) {
    struct Case {
        UmObject *klass, *base;
    };
    // Each row gives the direct base, not just some ancestor. TabError is listed under
    // IndentationError, for example; naming SyntaxError there would fail although it is an
    // ancestor too.
    const Case cases[] = {
        {UmExc_StopIteration, UmExc_Exception},
        {UmExc_StandardError, UmExc_Exception},
        {UmExc_TypeError, UmExc_StandardError},
        {UmExc_SystemExit, UmExc_Exception},
        {UmExc_IOError, UmExc_EnvironmentError},
        {UmExc_OSError, UmExc_EnvironmentError},
        {UmExc_NotImplementedError, UmExc_RuntimeError},
        {UmExc_UnboundLocalError, UmExc_NameError},
        {UmExc_TabError, UmExc_IndentationError},
        {UmExc_IndentationError, UmExc_SyntaxError},
        {UmExc_KeyError, UmExc_LookupError},
        {UmExc_ZeroDivisionError, UmExc_ArithmeticError},
        {UmExc_UnicodeDecodeError, UmExc_UnicodeError},
        {UmExc_UnicodeError, UmExc_ValueError},
        {UmExc_MemoryError, UmExc_StandardError},
        {UmExc_FutureWarning, UmExc_Warning},
        {UmExc_Warning, UmExc_Exception},
    };
    for (const Case &c : cases) {
        // An ASSERT, because the next line casts the object to UmClassObject and reads a field.
        // With a null or another kind of object that read would be invalid.
        ASSERT_TRUE(c.klass != nullptr && UmClass_Check(c.klass));
        UmObject *bases = ((UmClassObject *)c.klass)->cl_bases;
        // One base exactly, so item 0 is the whole list and the comparison below leaves no second
        // parent unnoticed.
        ASSERT_EQ(UmTuple_GET_SIZE(bases), 1);
        EXPECT_EQ(UmTuple_GET_ITEM(bases, 0), c.base);
    }
    // Exception is the root of the tree, so its bases tuple exists but has no items.
    EXPECT_EQ(UmTuple_GET_SIZE(((UmClassObject *)UmExc_Exception)->cl_bases), 0);
    // SystemExit hangs directly under Exception, so a handler for StandardError does not swallow a
    // request to exit.
    EXPECT_EQ(UmClass_IsSubclass(UmExc_SystemExit, UmExc_StandardError), 0);

    UmRef inst(make(UmExc_IndexError, {}));
    // An instance may be given in place of a class; it matches through its class, here IndexError,
    // and that class's ancestor LookupError.
    EXPECT_TRUE(UmErr_GivenExceptionMatches(inst.get(), UmExc_LookupError));
    UmRef inner(tuple_of({UmExc_IndexError, UmExc_ValueError}));
    // The tuple is (KeyError, (IndexError, ValueError)). KeyError does not match, so the result
    // depends on the search going down into the nested tuple.
    UmRef outer(tuple_of({UmExc_KeyError, inner.get()}));
    EXPECT_TRUE(UmErr_GivenExceptionMatches(inst.get(), outer.get()));
    // KeyError and IndexError are siblings under LookupError; sharing a base is not a match.
    EXPECT_FALSE(UmErr_GivenExceptionMatches(inst.get(), UmExc_KeyError));
}

TEST(Exceptions, ClassesLiveInBothModules) {
    // The module dictionary and the items looked up in it are borrowed references, so none of them
    // goes into a UmRef, which would release them once too often.
    UmObject *modules = UmImport_GetModuleDict();
    UmObject *exc = UmDict_GetItemString(modules, "exceptions");
    ASSERT_TRUE(exc != nullptr && UmModule_Check(exc));
    UmObject *edict = UmModule_GetDict(exc);
    UmObject *bdict = UmThreadState_GET()->interp->builtins;
    ASSERT_TRUE(bdict);
    int n = 0;
    for (const char *name : {"Exception", "KeyError", "FutureWarning", "UnicodeTranslateError"}) {
        UmObject *a = UmDict_GetItemString(edict, name);
        // The two dictionaries must hold the very same object, otherwise a class raised under one
        // name would not match a handler using the other. The null test matters because two failed
        // lookups would also compare equal.
        EXPECT_TRUE(a != nullptr && a == UmDict_GetItemString(bdict, name)) << name;
        n++;
    }
    EXPECT_EQ(n, 4);
    UmRef mod(UmObject_GetAttrString(UmExc_KeyError, "__module__"));
    EXPECT_EQ(str_of(mod.get()), "exceptions");
    UmRef doc(UmObject_GetAttrString(UmExc_KeyError, "__doc__"));
    EXPECT_EQ(str_of(doc.get()), "Mapping key not found.");
    // The str of a class joins its __module__ and its name with a dot, so it depends on the
    // __module__ value checked above.
    EXPECT_EQ(um_str(UmExc_KeyError), "exceptions.KeyError");
}

// The str form depends on the number of arguments: one argument prints as its own str, while two
// print as the whole args tuple.
TEST(Exceptions, ArgsStrAndItems) {
    UmRef none(make(UmExc_ValueError, {}));
    EXPECT_EQ(um_str(none.get()), "");
    UmRef msg(s("bad value"));
    UmRef one(make(UmExc_ValueError, {msg.get()}));
    EXPECT_EQ(um_str(one.get()), "bad value");
    UmRef n1(i(1)), n2(i(2));
    UmRef two(make(UmExc_ValueError, {n1.get(), n2.get()}));
    EXPECT_EQ(um_str(two.get()), "(1, 2)");
    UmRef args(UmObject_GetAttrString(two.get(), "args"));
    EXPECT_EQ(um_repr(args.get()), "(1, 2)");
    // Indexing an exception reads its args. The int 1 serves here both as the first argument and
    // as the index, so the item found is the second argument, the int 2, and the comparison is by
    // identity.
    UmRef first(UmObject_GetItem(two.get(), n1.get()));
    EXPECT_EQ(first.get(), n2.get());
    // rfind with position 0 can match only at the start of the text, which makes it a prefix test.
    // The address that follows differs from run to run and is left out.
    EXPECT_EQ(um_repr(two.get()).rfind("<exceptions.ValueError instance at ", 0), 0u);

    // The methods called without an instance.
    UmRef init(UmObject_GetAttrString(UmExc_Exception, "__init__"));
    // Taking im_func out of the unbound method calls the underlying function directly, with no
    // method object in between. The function itself therefore has to notice that the args tuple
    // holds no instance before it reads item 0.
    UmRef func(UmObject_GetAttrString(init.get(), "im_func"));
    UmRef empty(UmTuple_New(0));
    EXPECT_FALSE(UmObject_Call(func.get(), empty.get(), nullptr));
    EXPECT_EQ(um_take_error(),
              "TypeError: unbound method must be called with instance as first argument");
}

// KeyError differs from the other classes in the one-argument case: it shows the repr of the key,
// so that an empty or blank key stays visible in a message.
TEST(Exceptions, KeyErrorShowsTheKeyRepr) {
    UmRef emptykey(s(""));
    UmRef e(make(UmExc_KeyError, {emptykey.get()}));
    EXPECT_EQ(um_str(e.get()), "''");
    UmRef a(s("a")), b(i(2));
    // With two arguments the special case no longer applies and the args tuple is printed, as for
    // ValueError.
    UmRef e2(make(UmExc_KeyError, {a.get(), b.get()}));
    EXPECT_EQ(um_str(e2.get()), "('a', 2)");
    UmRef e3(make(UmExc_KeyError, {}));
    EXPECT_EQ(um_str(e3.get()), "");
}

// The code attribute follows the argument count: None without arguments, the argument itself for
// one, and a tuple of them for more.
TEST(Exceptions, SystemExitCode) {
    UmRef none(make(UmExc_SystemExit, {}));
    UmRef c0(UmObject_GetAttrString(none.get(), "code"));
    EXPECT_EQ(c0.get(), Um_None);
    UmRef three(i(3));
    UmRef one(make(UmExc_SystemExit, {three.get()}));
    UmRef c1(UmObject_GetAttrString(one.get(), "code"));
    // Compared by identity: a single argument is stored as it is, not wrapped in a one-item tuple.
    EXPECT_EQ(c1.get(), three.get());
    UmRef word(s("x"));
    UmRef two(make(UmExc_SystemExit, {three.get(), word.get()}));
    UmRef c2(UmObject_GetAttrString(two.get(), "code"));
    EXPECT_EQ(um_repr(c2.get()), "(3, 'x')");
}

TEST(Exceptions, EnvironmentErrorForms) {
    UmRef no(i(2)), text(s("No such file")), file(s("a.txt"));
    // The three-argument form splits the file name off. It goes to the filename attribute and into
    // the str, while args keeps just the number and the message, as the checks below show.
    UmRef e3(make(UmExc_IOError, {no.get(), text.get(), file.get()}));
    EXPECT_EQ(um_str(e3.get()), "[Errno 2] No such file: 'a.txt'");
    UmRef args(UmObject_GetAttrString(e3.get(), "args"));
    EXPECT_EQ(um_repr(args.get()), "(2, 'No such file')");
    UmRef fn(UmObject_GetAttrString(e3.get(), "filename"));
    EXPECT_EQ(fn.get(), file.get());

    // With two arguments the number and the message are still unpacked, but filename stays None
    // and the str ends after the message.
    UmRef e2(make(UmExc_OSError, {no.get(), text.get()}));
    EXPECT_EQ(um_str(e2.get()), "[Errno 2] No such file");
    UmRef errno_attr(UmObject_GetAttrString(e2.get(), "errno"));
    EXPECT_EQ(errno_attr.get(), no.get());
    UmRef fn2(UmObject_GetAttrString(e2.get(), "filename"));
    EXPECT_EQ(fn2.get(), Um_None);

    // Error number 0 and an empty message: the plain form.
    UmRef zero(i(0)), empty(s(""));
    UmRef e0(make(UmExc_IOError, {zero.get(), empty.get()}));
    // The bracketed form would start with "[Errno 0]", so the exact text shows that the args tuple
    // is printed instead.
    EXPECT_EQ(um_str(e0.get()), "(0, '')");
    // A single argument is not unpacked: the message prints through the ordinary one-argument
    // form, and strerror remains None although the text was given.
    UmRef e1(make(UmExc_IOError, {text.get()}));
    EXPECT_EQ(um_str(e1.get()), "No such file");
    UmRef st(UmObject_GetAttrString(e1.get(), "strerror"));
    EXPECT_EQ(st.get(), Um_None);
}

TEST(Exceptions, SyntaxErrorFields) {
    // The path has backslashes on purpose. The str shows just the last component, mod.um, while
    // the filename attribute keeps the full path object.
    UmRef msg(s("invalid syntax")), path(s("lib\\pkg\\mod.um")), line(i(3)), off(i(5)),
        src(s("x = = 1\n"));
    // The second constructor argument is a location tuple in the fixed order file name, line,
    // offset, source text.
    UmRef info(tuple_of({path.get(), line.get(), off.get(), src.get()}));
    UmRef e(make(UmExc_SyntaxError, {msg.get(), info.get()}));
    ASSERT_TRUE(e) << um_take_error();
    EXPECT_EQ(um_str(e.get()), "invalid syntax (mod.um, line 3)");
    // The fields are compared by identity, so the constructor has to store the objects it was
    // given rather than converted copies.
    for (auto [name, want] : {std::pair{"filename", path.get()}, std::pair{"lineno", line.get()},
                              std::pair{"offset", off.get()}, std::pair{"text", src.get()},
                              std::pair{"msg", msg.get()}}) {
        UmRef v(UmObject_GetAttrString(e.get(), name));
        EXPECT_EQ(v.get(), want) << name;
    }
    // The str is worked out from the current attributes at each call, not stored at creation. A
    // None line number drops the line part, and a None file name drops the file part.
    ASSERT_EQ(UmObject_SetAttrString(e.get(), "lineno", Um_None), 0);
    EXPECT_EQ(um_str(e.get()), "invalid syntax (mod.um)");
    ASSERT_EQ(UmObject_SetAttrString(e.get(), "filename", Um_None), 0);
    // The line number was set to None above, so it has to be put back before the form with a line
    // but no file can be seen.
    ASSERT_EQ(UmObject_SetAttrString(e.get(), "lineno", line.get()), 0);
    EXPECT_EQ(um_str(e.get()), "invalid syntax (line 3)");

    // Class defaults, and a short location sequence.
    UmRef bare(make(UmExc_SyntaxError, {}));
    UmRef m(UmObject_GetAttrString(bare.get(), "msg"));
    EXPECT_EQ(str_of(m.get()), "");
    UmRef pfl(UmObject_GetAttrString(bare.get(), "print_file_and_line"));
    EXPECT_EQ(pfl.get(), Um_None);
    // The location holds one item, so reading the line number at index 1 fails. The constructor
    // passes on that IndexError and the call returns null instead of a half-filled instance.
    UmRef shortinfo(tuple_of({path.get()}));
    EXPECT_FALSE(make(UmExc_SyntaxError, {msg.get(), shortinfo.get()}));
    EXPECT_EQ(um_take_error(), "IndexError: tuple index out of range");
}

TEST(Exceptions, PreAllocatedMemoryError) {
    // The instance has to exist before memory runs out, because building one at that moment could
    // itself fail.
    ASSERT_TRUE(UmExc_MemoryErrorInst != nullptr);
    EXPECT_TRUE(UmInstance_Check(UmExc_MemoryErrorInst));
    EXPECT_EQ((UmObject *)((UmInstanceObject *)UmExc_MemoryErrorInst)->in_class,
              UmExc_MemoryError);
    UmErr_NoMemory();
    UmObject *t, *v, *tb;
    // Fetch clears the pending error and hands over its references, so they are released below.
    // The traceback can be null, which is why the releases use the null-tolerant form.
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, UmExc_MemoryError);
    // UmErr_NoMemory must use the ready-made instance; a fresh MemoryError would match by class
    // but fail this identity check.
    EXPECT_EQ(v, UmExc_MemoryErrorInst);
    Um_XDECREF(t);
    Um_XDECREF(v);
    Um_XDECREF(tb);
}

const unsigned short units_abc[] = {'a', 0xE9, 0x20AC};

TEST(Exceptions, UnicodeEncodeError) {
    struct Case {
        int start, end;
        const char *text;
    };
    // The range is half-open, so 0 to 3 prints as 0-2, and a range of one unit prints that unit
    // instead. Ends outside the text are pulled in first: with three units, start -4 becomes 0,
    // and end 99 becomes 3 and prints as 1-2.
    const Case cases[] = {
        {1, 2, "'latin-1' codec can't encode character u'\\xe9' in position 1: bad"},
        {2, 3, "'latin-1' codec can't encode character u'\\u20ac' in position 2: bad"},
        {0, 3, "'latin-1' codec can't encode characters in position 0-2: bad"},
        {-4, 2, "'latin-1' codec can't encode characters in position 0-1: bad"},
        {1, 99, "'latin-1' codec can't encode characters in position 1-2: bad"},
    };
    for (const Case &c : cases) {
        UmRef e(UmUnicodeEncodeError_Create("latin-1", units_abc, 3, c.start, c.end, "bad"));
        ASSERT_TRUE(e) << um_take_error();
        EXPECT_EQ(um_str(e.get()), c.text);
    }
    UmRef e(UmUnicodeEncodeError_Create("ascii", units_abc, 3, -4, 9, "why"));
    // Both start at 7, which is neither expected result, so a getter that returned 0 without
    // writing its output would be noticed.
    int start = 7, end = 7;
    ASSERT_EQ(UmUnicodeEncodeError_GetStart(e.get(), &start), 0);
    ASSERT_EQ(UmUnicodeEncodeError_GetEnd(e.get(), &end), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    UmRef enc(UmUnicodeEncodeError_GetEncoding(e.get()));
    EXPECT_EQ(str_of(enc.get()), "ascii");
    UmRef reason(UmUnicodeEncodeError_GetReason(e.get()));
    EXPECT_EQ(str_of(reason.get()), "why");
    UmRef obj(UmUnicodeEncodeError_GetObject(e.get()));
    EXPECT_EQ(UmUnicode_GET_SIZE(obj.get()), 3);
    // The setters change the stored attributes, and the str follows them: the range is now the
    // single unit at index 1, so the message switches from the range form to the character form.
    ASSERT_EQ(UmUnicodeEncodeError_SetStart(e.get(), 1), 0);
    ASSERT_EQ(UmUnicodeEncodeError_SetEnd(e.get(), 2), 0);
    ASSERT_EQ(UmUnicodeEncodeError_SetReason(e.get(), "changed"), 0);
    EXPECT_EQ(um_str(e.get()), "'ascii' codec can't encode character u'\\xe9' in position 1: changed");

    // Wrongly typed attributes are reported by name.
    ASSERT_EQ(UmObject_SetAttrString(e.get(), "start", reason.get()), 0);
    // Plain attribute assignment accepted the string; the type is checked when the value is read,
    // with -1 as the failure result.
    EXPECT_EQ(UmUnicodeEncodeError_GetStart(e.get(), &start), -1);
    EXPECT_EQ(um_take_error(), "TypeError: start attribute must be int");
    // The decode getter wants a byte string, but an encode error holds a Unicode object, so using
    // the wrong family of accessors ends in a TypeError.
    EXPECT_FALSE(UmUnicodeDecodeError_GetObject(e.get()));
    EXPECT_EQ(um_take_error(), "TypeError: object attribute must be str");

    // The constructor checks its argument types.
    UmRef three(i(3));
    // The wording of the error is not fixed here, just that the call returns null and leaves an
    // error set.
    EXPECT_FALSE(make(UmExc_UnicodeEncodeError, {three.get()}));
    EXPECT_FALSE(um_take_error().empty());
}

TEST(Exceptions, UnicodeErrorsOfAnEmptyTextStayInside) {
    // The length is 0 although the pointer leads to real units, so none of them belongs to the
    // text. End 1 has to come down to 0 to keep the range within it.
    UmRef e(UmUnicodeEncodeError_Create("ascii", units_abc, 0, 0, 1, "x"));
    ASSERT_TRUE(e) << um_take_error();
    int start = -7, end = -7;
    ASSERT_EQ(UmUnicodeEncodeError_GetStart(e.get(), &start), 0);
    ASSERT_EQ(UmUnicodeEncodeError_GetEnd(e.get(), &end), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // With start and end both 0 the range is not one unit long, so the range form is used and its
    // last position is end - 1 = -1. That gives the double dash.
    EXPECT_EQ(um_str(e.get()), "'ascii' codec can't encode characters in position 0--1: x");

    UmRef d(UmUnicodeDecodeError_Create("utf-8", "", 0, 0, 1, "y"));
    ASSERT_TRUE(d) << um_take_error();
    EXPECT_EQ(um_str(d.get()), "'utf-8' codec can't decode bytes in position 0--1: y");
    UmRef t(UmUnicodeTranslateError_Create(units_abc, 0, 0, 1, "z"));
    ASSERT_TRUE(t) << um_take_error();
    EXPECT_EQ(um_str(t.get()), "can't translate characters in position 0--1: z");
}

TEST(Exceptions, UnicodeDecodeAndTranslateErrors) {
    // The cast is needed because 0xE9 is 233, more than a signed char holds, and a braced list
    // rejects such a narrowing. The array has no terminator, so its length is passed separately.
    const char bytes[] = {'a', (char)0xE9, 'c'};
    UmRef d(UmUnicodeDecodeError_Create("utf-8", bytes, 3, 1, 2, "invalid data"));
    ASSERT_TRUE(d) << um_take_error();
    // The byte must be printed as unsigned; a sign-extended value would not read 0xe9.
    EXPECT_EQ(um_str(d.get()), "'utf-8' codec can't decode byte 0xe9 in position 1: invalid data");
    UmRef d2(UmUnicodeDecodeError_Create("utf-8", bytes, 3, 0, 3, "invalid data"));
    EXPECT_EQ(um_str(d2.get()), "'utf-8' codec can't decode bytes in position 0-2: invalid data");
    UmRef obj(UmUnicodeDecodeError_GetObject(d.get()));
    EXPECT_EQ(UmString_GET_SIZE(obj.get()), 3);
    UmRef attrs(UmObject_GetAttrString(d.get(), "args"));
    // The five are encoding, object, start, end and reason, matching what the create function was
    // given.
    EXPECT_EQ(UmTuple_GET_SIZE(attrs.get()), 5);

    UmRef t(UmUnicodeTranslateError_Create(units_abc, 3, 2, 3, "no map"));
    ASSERT_TRUE(t) << um_take_error();
    EXPECT_EQ(um_str(t.get()), "can't translate character u'\\u20ac' in position 2: no map");
    UmRef t2(UmUnicodeTranslateError_Create(units_abc, 3, 0, 1, "no map"));
    // Even a plain ASCII letter is shown as an escape here: 'a' becomes \x61.
    EXPECT_EQ(um_str(t2.get()), "can't translate character u'\\x61' in position 0: no map");
    // A translate error is created without an encoding, so the attribute must be absent rather
    // than None.
    EXPECT_FALSE(UmObject_HasAttrString(t.get(), "encoding"));
}

}  // namespace

namespace {

// Finalisation ends the classes' life, so it runs in a child process.
TEST(ExceptionsDeathTest, FiniEmptiesEveryClassVariable) {
    // The extra reference keeps the KeyError class alive past _UmExc_Fini, which is what allows
    // its dictionary to be read afterwards. The dictionary must be empty, not just the variables
    // null. The child reports through its exit status, 0 for success, and _exit ends it without
    // running the process's normal exit handlers.
    EXPECT_EXIT(
        {
            UmObject *keyerror = UmExc_KeyError;
            Um_INCREF(keyerror);
            _UmExc_Fini();
            bool ok = UmExc_Exception == nullptr && UmExc_KeyError == nullptr &&
                      UmExc_FutureWarning == nullptr && UmExc_MemoryErrorInst == nullptr &&
                      UmDict_Size(((UmClassObject *)keyerror)->cl_dict) == 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
