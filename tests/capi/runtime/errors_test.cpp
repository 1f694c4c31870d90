// The error indicator: matching, normalisation, the errno-based errors,
// exception classes for modules, unraisable reports, warnings and syntax
// locations.
#include <errno.h>
#include <stdarg.h>

#include "runtime_support.h"
#include "umerrno.h"
#include "umsignal.h"

namespace {

// A classic exception class made the way extension modules make them.
UmObject *new_class(const char *name, UmObject *base) {
    // A null base leaves the choice to UmErr_NewException. The name needs a dot, as it is split
    // into module and class. The check below is not fatal, so a failure still returns null to the
    // caller.
    UmObject *c = UmErr_NewException(name, base, nullptr);
    EXPECT_NE(c, nullptr) << um_take_error();
    return c;
}

UmObject *instance_of(UmObject *cls, const char *arg) {
    // Calls the class with one string argument. The caller owns the new instance, so the tests put
    // it in a UmRef.
    UmObject *inst = UmObject_CallFunction(cls, "(s)", arg);
    EXPECT_NE(inst, nullptr) << um_take_error();
    return inst;
}

}  // namespace

TEST(Indicator, FetchMovesTheTripleOutAndRestoreReplaces) {
    UmErr_SetString(UmExc_KeyError, "k");
    EXPECT_EQ(UmErr_Occurred(), UmExc_KeyError);
    UmObject *t, *v, *tb;
    // Fetch hands the references to the caller and empties the indicator, which is why t and v
    // must later be either restored or released.
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    EXPECT_EQ(t, UmExc_KeyError);
    EXPECT_EQ(str_of(v), "k");
    EXPECT_EQ(tb, nullptr);
    // A traceback slot holding anything but a traceback is refused.
    UmObject *bogus = UmInt_FromLong(7);
    // Restore takes over all three references, including bogus, so none is released here; the next
    // Fetch gives t and v back for the final releases.
    UmErr_Restore(t, v, bogus);
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(tb, nullptr);
    Um_DECREF(t);
    Um_DECREF(v);
}

TEST(Matching, ClassesSubclassesTuplesAndStrings) {
    UmRef base(new_class("spam.Base", nullptr));
    UmRef sub(new_class("spam.Sub", base.get()));
    UmRef inst(instance_of(sub.get(), "x"));
    // This is (KeyError, (IndexError, base)). A match on base or IndexError therefore proves that
    // the search goes into inner tuples, not just along the outer one.
    UmRef nested(Um_BuildValue("(O(OO))", UmExc_KeyError, UmExc_IndexError, base.get()));
    UmRef s1(UmString_FromString("spam"));
    // Built separately to get a second object with the same bytes as s1; string exceptions are
    // compared by identity, not by content.
    UmRef s3(UmString_FromStringAndSize("spam", 4));
    struct Case {
        UmObject *raised, *clause;
        int expected;
    } cases[] = {
        {sub.get(), base.get(), 1},
        {base.get(), sub.get(), 0},
        {inst.get(), base.get(), 1},
        {inst.get(), sub.get(), 1},
        {inst.get(), nested.get(), 1},
        {UmExc_IndexError, nested.get(), 1},
        {UmExc_ValueError, nested.get(), 0},
        {UmExc_KeyError, UmExc_LookupError, 1},
        {s1.get(), s1.get(), 1},
        // An equal but different string object does not match.
        {s1.get(), s3.get(), 0},
        {nullptr, base.get(), 0},
        {base.get(), nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UmErr_GivenExceptionMatches(c.raised, c.clause), c.expected)
            << um_repr(c.raised) << " vs " << um_repr(c.clause);
    // The class is raised without a value, so this match rests on the type slot alone. The check
    // after the clear covers an empty indicator, which matches nothing.
    UmErr_SetObject(sub.get(), nullptr);
    EXPECT_TRUE(UmErr_ExceptionMatches(base.get()));
    UmErr_Clear();
    EXPECT_FALSE(UmErr_ExceptionMatches(base.get()));
}

TEST(Normalize, NullValueGivesAnInstanceMadeWithoutArguments) {
    UmErr_SetObject(UmExc_TypeError, nullptr);
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    // Normalising works in place: it may swap the objects behind t, v and tb, and the caller goes
    // on owning whatever is there afterwards.
    UmErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, UmExc_TypeError);
    // Fatal on failure, because the attribute lookup below needs a real instance.
    ASSERT_TRUE(UmInstance_Check(v));
    UmRef args(UmObject_GetAttrString(v, "args"));
    EXPECT_EQ(um_repr(args.get()), "()");
    Um_DECREF(t);
    Um_DECREF(v);
}

TEST(Normalize, TupleValueBecomesTheArgumentsAndSubclassInstanceIsBelieved) {
    // The tuple is spread over the constructor's parameters. Had it been passed as a single
    // argument, the errno attribute would not come out as 2.
    UmRef value(Um_BuildValue("(is)", 2, "No such file"));
    UmErr_SetObject(UmExc_IOError, value.get());
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    UmErr_NormalizeException(&t, &v, &tb);
    UmRef eno(UmObject_GetAttrString(v, "errno"));
    EXPECT_EQ(um_repr(eno.get()), "2");
    Um_DECREF(t);
    Um_DECREF(v);

    UmRef base(new_class("spam.Base", nullptr));
    UmRef sub(new_class("spam.Sub", base.get()));
    UmRef inst(instance_of(sub.get(), "x"));
    // The type slot names the base while the value is an instance of the subclass. The instance is
    // kept as it is and the type is corrected to its real class.
    t = base.get();
    // Normalising may release the references it is given and store others, so t and v must be
    // owned here and not merely borrowed from the UmRef holders.
    Um_INCREF(t);
    v = inst.get();
    Um_INCREF(v);
    tb = nullptr;
    UmErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, sub.get());
    EXPECT_EQ(v, inst.get());
    Um_DECREF(t);
    Um_DECREF(v);
}

TEST(Normalize, FailingConstructorYieldsItsOwnExceptionNormalised) {
    // A "class" whose call raises ValueError: a classic class cannot be
    // made to fail without code, so the type slot is a callable raising.
    UmRef base(new_class("spam.Fails", nullptr));
    UmRef raiser(make_callable([](UmObject *) -> UmObject * {
        UmErr_SetString(UmExc_ValueError, "constructor failed");
        return nullptr;
    }));
    // __init__ of the class is replaced by the raising callable.
    UmObject *dict = ((UmClassObject *)base.get())->cl_dict;
    // Written straight into the class dictionary, so making an instance runs raiser. If this
    // failed the constructor would succeed and the test would prove nothing, hence the fatal
    // check.
    ASSERT_EQ(UmDict_SetItemString(dict, "__init__", raiser.get()), 0);
    UmObject *t = base.get(), *v = UmString_FromString("arg"), *tb = nullptr;
    Um_INCREF(t);
    // The call with "arg" fails, and the ValueError raised inside takes the place of both type and
    // value. Its plain message is then normalised in turn, which is why v is an instance.
    UmErr_NormalizeException(&t, &v, &tb);
    EXPECT_EQ(t, UmExc_ValueError);
    ASSERT_TRUE(UmInstance_Check(v));
    UmRef s(UmObject_Str(v));
    EXPECT_EQ(str_of(s.get()), "constructor failed");
    Um_DECREF(t);
    Um_DECREF(v);
}

TEST(Errors, NoMemoryKeepsAPendingMemoryError) {
    UmRef sub(new_class("spam.NoMem", UmExc_MemoryError));
    // A pending exception that is a subclass of MemoryError already tells the story, so
    // UmErr_NoMemory leaves it alone. The unrelated KeyError further down is replaced.
    UmErr_SetString(sub.get(), "mine");
    EXPECT_EQ(UmErr_NoMemory(), nullptr);
    EXPECT_EQ(UmErr_Occurred(), sub.get());
    UmErr_Clear();
    UmErr_SetString(UmExc_KeyError, "k");
    UmErr_NoMemory();
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, UmExc_MemoryError);
    // The value is the one shared instance, not an object made for this error.
    EXPECT_EQ(v, UmExc_MemoryErrorInst);
    Um_XDECREF(t);
    Um_XDECREF(v);
    Um_XDECREF(tb);
}

TEST(Errors, FromErrnoPublishesPlatformNumbers) {
    // Zero has no system message, so the text is the plain word Error.
    errno = 0;
    UmErr_SetFromErrno(UmExc_OSError);
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(um_repr(v), "(0, 'Error')");
    Um_XDECREF(t);
    Um_XDECREF(v);

    errno = ENOENT;
    UmErr_SetFromErrnoWithFilename(UmExc_IOError, "missing.txt");
    UmErr_Fetch(&t, &v, &tb);
    ASSERT_TRUE(UmTuple_Check(v));
    // The published number is the runtime's own and need not equal the host's: ENOENT is 2 on
    // Linux, yet 22 is expected here. The message still comes from the host's strerror, and the
    // file name is added as a third item.
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(v, 0)), "22");
    EXPECT_EQ(str_of(UmTuple_GET_ITEM(v, 1)), strerror(ENOENT));
    EXPECT_EQ(str_of(UmTuple_GET_ITEM(v, 2)), "missing.txt");
    Um_XDECREF(t);
    Um_XDECREF(v);

    errno = EACCES;
    UmErr_SetFromErrno(UmExc_OSError);
    UmErr_Fetch(&t, &v, &tb);
    // The same translation without a file name: EACCES is published as 4.
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(v, 0)), "4");
    Um_XDECREF(t);
    Um_XDECREF(v);
}

TEST(Errors, InterruptedCallRunsSignalHandlersFirst) {
    UmRef handler(make_callable([](UmObject *args) -> UmObject * {
        // The handler gets the signal number as its first argument, again in the runtime's own
        // numbering.
        EXPECT_EQ(um_repr(UmTuple_GET_ITEM(args, 0)), "299");
        UmErr_SetNone(UmExc_KeyboardInterrupt);
        return nullptr;
    }));
    // Imitates a delivered signal by filling the table by hand: the handler, its tripped flag and
    // the global pending flag. No real signal is sent. The slot borrows the handler, so it must be
    // emptied before the UmRef releases it.
    _UmSignal_Table[UM_SIGUSR1].handler = handler.get();
    _UmSignal_Table[UM_SIGUSR1].tripped = 1;
    _UmSignal_Pending = 1;
    errno = EINTR;
    UmErr_SetFromErrno(UmExc_IOError);
    // The handler's exception wins; no IOError is made from EINTR.
    EXPECT_EQ(UmErr_Occurred(), UmExc_KeyboardInterrupt);
    UmErr_Clear();
    // Without a tripped signal the interrupted call reports EINTR itself.
    errno = EINTR;
    // Nothing in the test resets the tripped flag, so this step depends on the first call having
    // consumed it. EINTR then becomes an ordinary error, published as 13.
    UmErr_SetFromErrno(UmExc_IOError);
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, UmExc_IOError);
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(v, 0)), "13");
    Um_XDECREF(t);
    Um_XDECREF(v);
    _UmSignal_Table[UM_SIGUSR1].handler = nullptr;
    _UmSignal_Pending = 0;
}

TEST(Errors, NewExceptionNamesAndBases) {
    // Without a dot there is no module part to split off, so the name is refused with SystemError.
    EXPECT_EQ(UmErr_NewException("nodot", nullptr, nullptr), nullptr);
    EXPECT_EQ(um_take_error(), "SystemError: UmErr_NewException: name must be module.class");
    UmRef cls(new_class("spam.error", nullptr));
    ASSERT_TRUE(UmClass_Check(cls.get()));
    UmClassObject *c = (UmClassObject *)cls.get();
    // "spam.error" is split at the dot: the class is called error, and spam goes into __module__.
    EXPECT_EQ(str_of(c->cl_name), "error");
    EXPECT_EQ(str_of(UmDict_GetItemString(c->cl_dict, "__module__")), "spam");
    ASSERT_EQ(UmTuple_GET_SIZE(c->cl_bases), 1);
    // With a null base the class gets UmExc_Exception as its single base.
    EXPECT_EQ(UmTuple_GET_ITEM(c->cl_bases, 0), UmExc_Exception);
    // A base that is not a class makes a string exception.
    UmRef s(UmErr_NewException("spam.old", Um_None, nullptr));
    // A string exception keeps the full dotted name, since it has no __module__ to hold the first
    // part.
    EXPECT_EQ(str_of(s.get()), "spam.old");
}

TEST(Errors, BadInternalCallNamesTheShortSourcePath) {
    // The path is cut to its last directory and file, and the extension is dropped:
    // /build/tree/Objects/tupleobject.cpp becomes Objects/tupleobject. The second call shows that
    // a path already in that form stays unchanged.
    _UmErr_BadInternalCall("/build/tree/Objects/tupleobject.cpp", 12);
    EXPECT_EQ(um_take_error(), "SystemError: Objects/tupleobject:12: bad argument to internal function");
    _UmErr_BadInternalCall("Objects/dictobject", 7);
    EXPECT_EQ(um_take_error(), "SystemError: Objects/dictobject:7: bad argument to internal function");
    UmErr_BadInternalCall();
    std::string e = um_take_error();
    // Here the report carries the caller's own file and line. The line number is left out of the
    // check because it moves with every edit above.
    EXPECT_NE(e.find("runtime/errors_test:"), std::string::npos) << e;
}

TEST(Errors, FormatBuildsTheMessage) {
    // The null result lets a caller raise and return in one statement.
    EXPECT_EQ(UmErr_Format(UmExc_ValueError, "%s=%d", "x", 5), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: x=5");
}

TEST(Unraisable, WritesOneLineAndClears) {
    SysStreamCapture err("stderr");
    UmRef key(UmString_FromString("k"));
    // The instance is made beforehand so that its repr can be used to build the expected line.
    UmObject *value = UmObject_CallFunction(UmExc_KeyError, "(O)", key.get());
    ASSERT_NE(value, nullptr);
    UmErr_SetObject(UmExc_KeyError, value);
    UmRef context(UmString_FromString("ctx"));
    UmErr_WriteUnraisable(context.get());
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    // The context appears as its repr, hence the quotes around ctx.
    std::string expected = "Exception exceptions.KeyError: " + um_repr(value) + " in 'ctx' ignored\n";
    EXPECT_EQ(err.text(), expected);
    Um_DECREF(value);
}

TEST(Warnings, FallbackWritesTheMessageAndSucceeds) {
    SysStreamCapture err("stderr");
    // A return of 0 means the caller may carry on.
    EXPECT_EQ(UmErr_Warn(nullptr, "careful"), 0);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    // Without an importable warnings module the explicit form falls back
    // too, and no import error is left pending.
    EXPECT_EQ(UmErr_WarnExplicit(UmExc_SyntaxWarning, "again", "f.um", 3, "m", nullptr), 0);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    // Both calls write to the same capture, in order. The fallback prints just the message: the
    // category, file and line given to the explicit form do not appear.
    EXPECT_EQ(err.text(), "warning: careful\nwarning: again\n");
}

TEST(Warnings, ModuleWarnIsCalledWithMessageAndCategory) {
    std::string seen;
    bool raise = false;
    {
        // The hook captures seen and raise by reference, so the test can switch it from accepting
        // to raising between calls. It lives in its own block because the fallback check below
        // needs it gone.
        WarningsHook hook([&](const std::string &message, UmObject *category) -> UmObject * {
            seen = message + "/" + um_repr(category);
            if (raise) {
                UmErr_SetString(category, message.c_str());
                return nullptr;
            }
            Um_RETURN_NONE;
        });
        EXPECT_EQ(UmErr_Warn(nullptr, "m1"), 0);
        // A null category reaches the hook as RuntimeWarning.
        EXPECT_EQ(seen, "m1/" + um_repr(UmExc_RuntimeWarning));
        raise = true;
        // When the hook raises, the warning turns into an error: -1 comes back and the exception
        // stays pending for the caller.
        EXPECT_EQ(UmErr_Warn(UmExc_DeprecationWarning, "m2"), -1);
        EXPECT_EQ(um_take_error(), "DeprecationWarning: m2");
    }
    // Without warn in the module the fallback comes back.
    SysStreamCapture err("stderr");
    EXPECT_EQ(UmErr_Warn(nullptr, "m3"), 0);
    EXPECT_EQ(err.text(), "warning: m3\n");
}

TEST(SyntaxText, ProgramTextReturnsTheLineWithoutIndentation) {
    ScratchDir dir;
    dir.write("three.um", "first\n\t \fsecond line\nthird");
    std::string path = dir.path("three.um");
    UmRef line2(UmErr_ProgramText(path.c_str(), 2));
    EXPECT_EQ(str_of(line2.get()), "second line\n");
    UmRef line3(UmErr_ProgramText(path.c_str(), 3));
    EXPECT_EQ(str_of(line3.get()), "third");
    EXPECT_EQ(UmErr_ProgramText(path.c_str(), 4), nullptr);
    EXPECT_EQ(UmErr_ProgramText(path.c_str(), 0), nullptr);
    EXPECT_EQ(UmErr_ProgramText(dir.path("absent.um").c_str(), 1), nullptr);
    EXPECT_EQ(UmErr_Occurred(), nullptr);
    // A line longer than the reader's buffer yields its last piece, and the
    // lines after it are counted right.
    dir.write("long.um", std::string(2500, 'x') + "END\nnext\n");
    UmRef longline(UmErr_ProgramText(dir.path("long.um").c_str(), 1));
    std::string text = str_of(longline.get());
    // Only the tail is compared, because where the last piece begins depends on the buffer size.
    EXPECT_EQ(text.substr(text.size() - 4), "END\n");
    UmRef next(UmErr_ProgramText(dir.path("long.um").c_str(), 2));
    EXPECT_EQ(str_of(next.get()), "next\n");
}

TEST(SyntaxText, SyntaxLocationSetsTheAttributes) {
    ScratchDir dir;
    dir.write("bad.um", "x = 1\n  y = (\n");
    UmErr_SetString(UmExc_SyntaxError, "invalid syntax");
    // Adds the location to the pending exception instead of raising a new one. The attributes are
    // read from v below without normalising, so the value has to be an instance by then.
    UmErr_SyntaxLocation(dir.path("bad.um").c_str(), 2);
    UmObject *t, *v, *tb;
    UmErr_Fetch(&t, &v, &tb);
    ASSERT_NE(v, nullptr);
    UmRef lineno(UmObject_GetAttrString(v, "lineno"));
    UmRef text(UmObject_GetAttrString(v, "text"));
    UmRef offset(UmObject_GetAttrString(v, "offset"));
    EXPECT_EQ(um_repr(lineno.get()), "2");
    EXPECT_EQ(str_of(text.get()), "y = (\n");
    // Only a line number was given, so the column is None.
    EXPECT_EQ(offset.get(), Um_None);
    Um_XDECREF(t);
    Um_XDECREF(v);
    Um_XDECREF(tb);
}

namespace {

// UmArg_VaParseTupleAndKeywords called with a null argument tuple.
int va_parse_without_args(const char *format, ...) {
    // Holds just the terminator, so no keyword names are declared.
    static char *names[] = {nullptr};
    va_list va;
    va_start(va, format);
    // A va_list has to come from a variadic function, hence this wrapper. Its caller passes no
    // output pointer for "|i", so the null tuple must be refused before the format is acted on.
    int r = UmArg_VaParseTupleAndKeywords(nullptr, nullptr, format, names, va);
    va_end(va);
    return r;
}

}  // namespace

// The interface fixes the lines of these reports; each is still the one
// its misuse gives.
TEST(Errors, FixedBadInternalCallLines) {
    UmRef str(UmString_FromString("x"));
    UmRef dict(UmDict_New());
    UmObject *s = str.get();
    int exponent;
    struct Case {
        const char *where;
        // Plain function pointers can hold lambdas without captures only, so the objects are
        // passed in as parameters. Most rows hand a str to a function that wants another type.
        void (*call)(UmObject *s, UmObject *d, int *e);
    } cases[] = {
        {"Objects/dictobject:580", [](UmObject *s, UmObject *, int *) { UmDict_DelItem(s, s); }},
        {"Objects/dictobject:1195", [](UmObject *s, UmObject *d, int *) { UmDict_Merge(s, d, 1); }},
        {"Objects/dictobject:1283", [](UmObject *s, UmObject *, int *) { Um_XDECREF(UmDict_Copy(s)); }},
        {"Objects/dictobject:1309", [](UmObject *s, UmObject *, int *) { Um_XDECREF(UmDict_Keys(s)); }},
        {"Objects/dictobject:1319", [](UmObject *s, UmObject *, int *) { Um_XDECREF(UmDict_Values(s)); }},
        {"Objects/dictobject:1329", [](UmObject *s, UmObject *, int *) { Um_XDECREF(UmDict_Items(s)); }},
        {"Objects/longobject:257", [](UmObject *s, UmObject *, int *) { UmLong_AsUnsignedLong(s); }},
        {"Objects/longobject:293", [](UmObject *s, UmObject *, int *) { UmLong_AsUnsignedLongMask(s); }},
        {"Objects/longobject:618", [](UmObject *s, UmObject *, int *e) { _UmLong_AsScaledDouble(s, e); }},
        {"Objects/longobject:658", [](UmObject *s, UmObject *, int *) { UmLong_AsDouble(s); }},
        {"Objects/longobject:782", [](UmObject *, UmObject *, int *) { UmLong_AsLongLong(nullptr); }},
        {"Objects/longobject:861", [](UmObject *s, UmObject *, int *) { UmLong_AsUnsignedLongLongMask(s); }},
        {"Objects/longobject:1052", [](UmObject *s, UmObject *, int *) { Um_XDECREF(_UmLong_Format(s, 10, 0)); }},
        {"Objects/methodobject:46", [](UmObject *s, UmObject *, int *) { UmCFunction_GetSelf(s); }},
        {"Objects/methodobject:56", [](UmObject *s, UmObject *, int *) { UmCFunction_GetFlags(s); }},
        {"runtime/getargs:1171", [](UmObject *, UmObject *, int *) { va_parse_without_args("|i"); }},
    };
    for (const Case &c : cases) {
        c.call(s, dict.get(), &exponent);
        // The results of the calls are ignored; the pending error alone is compared. Taking it
        // also clears the indicator for the next row.
        EXPECT_EQ(um_take_error(), std::string("SystemError: ") + c.where + ": bad argument to internal function");
    }
}
