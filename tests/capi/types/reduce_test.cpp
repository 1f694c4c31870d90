// object.__reduce_ex__ and __reduce__ over a stand-in copy_reg module.
#include "types_support.h"

namespace {

UmObject *object_base() { return (UmObject *)&UmBaseObject_Type; }

// copy_reg stand-ins: _reduce_ex answers its arguments, _slotnames the
// names stored in slot_names, __newobj__ is a marker function.
UmObject *slot_names;
// Echoing the arguments lets the tests see in the result which object and which protocol number
// were passed on. The format's O takes a reference of its own to args.
UmObject *fake_reduce_ex(UmObject *, UmObject *args) {
    return Um_BuildValue("(sO)", "copy_reg._reduce_ex", args);
}
UmObject *fake_slotnames(UmObject *, UmObject *) {
    // The caller receives a reference of its own, and the global keeps the one it has. slot_names
    // must not be null when this runs.
    Um_INCREF(slot_names);
    return slot_names;
}
// The tests recognise this function by its repr in the first item of the result and have no use
// for its answer.
UmObject *fake_newobj(UmObject *, UmObject *) { Um_RETURN_NONE; }
// The array has no all-null end entry because the set-up walks it with a range-for; an end entry
// would be turned into a function as well.
UmMethodDef copy_reg_defs[] = {
    {"_reduce_ex", fake_reduce_ex, METH_VARARGS, nullptr},
    {"_slotnames", fake_slotnames, METH_O, nullptr},
    {"__newobj__", fake_newobj, METH_VARARGS, nullptr},
};

// A minimal __import__ for modules already in sys.modules, installed only
// while the built-ins have none.
UmObject *import_from_modules(UmObject *, UmObject *args) {
    // The first argument is the module name; any further arguments of the import call are ignored.
    UmObject *name = UmTuple_GET_ITEM(args, 0);
    UmObject *m = UmDict_GetItem(UmImport_GetModuleDict(), name);
    if (m == nullptr) {
        UmErr_SetObject(UmExc_ImportError, name);
        return nullptr;
    }
    // The dictionary lends its reference, while a native function must return one that the caller
    // owns.
    Um_INCREF(m);
    return m;
}
UmMethodDef import_def = {"__import__", import_from_modules, METH_VARARGS, nullptr};

class Reduce : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UmRef builtins = UmRef::borrow(UmDict_GetItemString(UmImport_GetModuleDict(), "__builtin__"));
        ASSERT_TRUE(builtins);
        if (!UmObject_HasAttrString(builtins.get(), "__import__")) {
            UmRef f(UmCFunction_New(&import_def, nullptr));
            UmObject_SetAttrString(builtins.get(), "__import__", f.get());
        }
        UmObject *copy_reg = UmImport_AddModule("copy_reg");
        ASSERT_NE(copy_reg, nullptr) << um_take_error();
        for (UmMethodDef &d : copy_reg_defs) {
            UmRef f(UmCFunction_New(&d, nullptr));
            UmObject_SetAttrString(copy_reg, d.ml_name, f.get());
        }
        slot_names = Um_BuildValue("[ss]", "a", "b");
    }
    static void TearDownTestSuite() { Um_CLEAR(slot_names); }

    // The class has slots and no instance dict, so the state must be gathered from the slots. Its
    // names match slot_names by agreement only: fake_slotnames never looks at the class it is
    // given. The caller owns the result.
    UmObject *slotted_class() {
        UmRef names(Um_BuildValue("(ss)", "a", "b"));
        UmRef ns(UmDict_New());
        UmDict_SetItemString(ns.get(), "__slots__", names.get());
        UmRef bases(tuple_of({object_base()}));
        return make_class("S", bases.get(), ns.get());
    }
};

// Takes over the reference to r and releases it, so a call result can be passed in directly. A
// null result gives the text of the pending error instead.
std::string text(UmObject *r) {
    if (r == nullptr)
        return um_take_error();
    std::string s = um_repr(r);
    Um_DECREF(r);
    return s;
}

}  // namespace

TEST_F(Reduce, LowProtocolsGoToCopyReg) {
    UmRef k(make_simple_class("K", {object_base()}));
    UmRef inst(instantiate(k.get()));
    // Protocol 1 is passed on as given, while plain __reduce__ below stands for protocol 0.
    std::string r = text(UmObject_CallMethod(inst.get(), "__reduce_ex__", "(i)", 1));
    EXPECT_EQ(r, "('copy_reg._reduce_ex', (" + um_repr(inst.get()) + ", 1))");
    r = text(UmObject_CallMethod(inst.get(), "__reduce__", ""));
    EXPECT_EQ(r, "('copy_reg._reduce_ex', (" + um_repr(inst.get()) + ", 0))");
}

TEST_F(Reduce, ProtocolTwoStateFromSlots) {
    UmRef s(slotted_class());
    ASSERT_TRUE(s) << um_take_error();
    UmRef inst(instantiate(s.get()));
    UmRef r(UmObject_CallMethod(inst.get(), "__reduce_ex__", "(i)", 2));
    ASSERT_TRUE(r) << um_take_error();
    // The five items are the function, its arguments, the state, an iterator over list items and
    // an iterator over dict items. The last two are None for a class derived from neither.
    ASSERT_EQ(UmTuple_GET_SIZE(r.get()), 5);
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(r.get(), 0)), "<built-in function __newobj__>");
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(r.get(), 1)), "(" + um_repr(s.get()) + ",)");
    // No slot set: the state is None.
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 2), Um_None);
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 3), Um_None);
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 4), Um_None);

    UmRef seven(UmInt_FromLong(7));
    UmObject_SetAttrString(inst.get(), "b", seven.get());
    UmRef r2(UmObject_CallMethod(inst.get(), "__reduce_ex__", "(i)", 2));
    ASSERT_TRUE(r2) << um_take_error();
    // The state is a pair of instance dict and slot values. There is no instance dict, hence None;
    // slot a was never set and is left out, so b alone appears with 7.
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(r2.get(), 2)), "(None, {'b': 7})");
}

TEST_F(Reduce, ProtocolTwoOfAListSubclass) {
    UmRef l(make_simple_class("L", {(UmObject *)&UmList_Type}));
    UmRef inst(instantiate(l.get()));
    UmRef r(UmObject_CallMethod(inst.get(), "__reduce_ex__", "(i)", 2));
    ASSERT_TRUE(r) << um_take_error();
    // A non-null tp_iternext marks the fourth item as an iterator. The fifth stays None because
    // the class is no dict.
    EXPECT_NE(UmTuple_GET_ITEM(r.get(), 3)->ob_type->tp_iternext, nullptr);
    EXPECT_EQ(UmTuple_GET_ITEM(r.get(), 4), Um_None);
    // Its instance dict is the state.
    EXPECT_EQ(um_repr(UmTuple_GET_ITEM(r.get(), 2)), "{}");
}

TEST_F(Reduce, BadHelperResults) {
    // Static storage keeps the definition alive beyond this scope, for any descriptor made from
    // its address.
    static UmMethodDef bad_newargs = {"__getnewargs__", [](UmObject *, UmObject *) -> UmObject * {
                                          return UmInt_FromLong(1);
                                      }, METH_NOARGS, nullptr};
    UmRef k(make_simple_class("K", {object_base()}));
    ASSERT_EQ(set_method(k.get(), &bad_newargs), 0);
    UmRef inst(instantiate(k.get()));
    EXPECT_EQ(text(UmObject_CallMethod(inst.get(), "__reduce_ex__", "(i)", 2)),
              "TypeError: __getnewargs__ should return a tuple");

    UmObject *saved = slot_names;
    // The global is swapped for an int, which is neither a list nor None. The other tests share
    // it, so it must be put back; the checks in between use EXPECT, which lets the restoring lines
    // run even after a mismatch.
    slot_names = UmInt_FromLong(3);
    UmRef s(slotted_class());
    UmRef si(instantiate(s.get()));
    EXPECT_EQ(text(UmObject_CallMethod(si.get(), "__reduce_ex__", "(i)", 2)),
              "TypeError: copy_reg._slotnames didn't return a list or None");
    Um_DECREF(slot_names);
    slot_names = saved;
}

TEST_F(Reduce, OverriddenReduce) {
    // __reduce_ex__ honours an overriding __reduce__; object.__reduce__
    // called from such an override gives the default and does not call the
    // override back.
    static UmMethodDef override_def = {"__reduce__", [](UmObject *self, UmObject *) -> UmObject * {
                                           // Taking the method from object's own dictionary goes
                                           // past the override. It is called unbound, with self as
                                           // the one argument.
                                           UmObject *base = UmDict_GetItemString(
                                               UmBaseObject_Type.tp_dict, "__reduce__");
                                           UmRef args(tuple_of({self}));
                                           UmRef deflt(UmObject_Call(base, args.get(), nullptr));
                                           if (!deflt)
                                               return nullptr;
                                           return Um_BuildValue("(sO)", "override", deflt.get());
                                       }, METH_NOARGS, nullptr};
    UmRef k(make_simple_class("K", {object_base()}));
    ASSERT_EQ(set_method(k.get(), &override_def), 0);
    UmRef inst(instantiate(k.get()));
    std::string r = text(UmObject_CallMethod(inst.get(), "__reduce_ex__", "(i)", 2));
    // Protocol 2 was asked for, but the override decides the outcome. The default it calls is
    // plain __reduce__, hence the 0 in the inner tuple.
    EXPECT_EQ(r, "('override', ('copy_reg._reduce_ex', (" + um_repr(inst.get()) + ", 0)))");
}
