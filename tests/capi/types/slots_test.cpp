// Slot functions of classes and the slot update after attribute changes:
// special methods defined (here as native method descriptors) in classes
// reach the operators through the type slots.
#include "types_support.h"

namespace {

UmTypeObject *T(UmObject *o) { return (UmTypeObject *)o; }

// These bodies are shared by several special methods, and what counts is the value. ret_minus
// returns -1, the number the C functions use to report an error. ret_long returns a long instead
// of an int, which __len__ may do and __nonzero__ may not.
UmObject *ret_three(UmObject *, UmObject *) { return UmInt_FromLong(3); }
UmObject *ret_five(UmObject *, UmObject *) { return UmInt_FromLong(5); }
UmObject *ret_minus(UmObject *, UmObject *) { return UmInt_FromLong(-1); }
UmObject *ret_long(UmObject *, UmObject *) { return UmLong_FromLong(1); }
UmObject *ret_zero(UmObject *, UmObject *) { return UmInt_FromLong(0); }
UmObject *a_add(UmObject *, UmObject *) { return str("A.__add__"); }
UmObject *b_radd(UmObject *, UmObject *) { return str("B.__radd__"); }
UmObject *not_impl(UmObject *, UmObject *) { Um_RETURN_NOTIMPLEMENTED; }
UmObject *ret_true(UmObject *, UmObject *) { Um_RETURN_TRUE; }
// Under METH_O the argument is the attribute name itself, not a tuple, and it has to be a string.
UmObject *getattr_hook(UmObject *, UmObject *name) {
    return UmString_FromFormat("hooked %s", UmString_AS_STRING(name));
}
// The count leaves out self: 1 stands for the other operand alone, 2 for operand and modulus.
UmObject *pow_args(UmObject *, UmObject *args) {
    return UmString_FromFormat("pow with %d", UmTuple_GET_SIZE(args));
}
UmObject *raise_error(UmObject *, UmObject *) {
    UmErr_SetString(UmExc_ValueError, "from repr");
    return nullptr;
}

UmMethodDef len3 = {"__len__", ret_three, METH_NOARGS, nullptr};
UmMethodDef len5 = {"__len__", ret_five, METH_NOARGS, nullptr};
UmMethodDef len0 = {"__len__", ret_zero, METH_NOARGS, nullptr};
UmMethodDef len_long = {"__len__", ret_long, METH_NOARGS, nullptr};
UmMethodDef nonzero_long = {"__nonzero__", ret_long, METH_NOARGS, nullptr};
UmMethodDef len_negative = {"__len__", ret_minus, METH_NOARGS, nullptr};
UmMethodDef add_a = {"__add__", a_add, METH_O, nullptr};
UmMethodDef add_notimpl = {"__add__", not_impl, METH_O, nullptr};
UmMethodDef radd_b = {"__radd__", b_radd, METH_O, nullptr};
UmMethodDef radd_notimpl = {"__radd__", not_impl, METH_O, nullptr};
UmMethodDef eq_true = {"__eq__", ret_true, METH_O, nullptr};
UmMethodDef cmp_zero = {"__cmp__", ret_zero, METH_O, nullptr};
UmMethodDef hash5 = {"__hash__", ret_five, METH_NOARGS, nullptr};
UmMethodDef hash_minus = {"__hash__", ret_minus, METH_NOARGS, nullptr};
UmMethodDef getattr_def = {"__getattr__", getattr_hook, METH_O, nullptr};
// METH_VARARGS is needed because the method is called with one or two arguments and counts them.
UmMethodDef pow_def = {"__pow__", pow_args, METH_VARARGS, nullptr};
UmMethodDef repr_error = {"__repr__", raise_error, METH_NOARGS, nullptr};
// a_add ignores its arguments, so it can serve without any as well; str() of such an instance
// therefore reads "A.__add__".
UmMethodDef str_def = {"__str__", a_add, METH_NOARGS, nullptr};

// Returns a new reference, or null with the error pending as soon as one method cannot be set. An
// empty list gives a class that has to inherit everything from base.
UmObject *new_class(const char *name, UmObject *base, std::initializer_list<UmMethodDef *> methods) {
    UmObject *cls = make_simple_class(name, {base});
    for (UmMethodDef *m : methods)
        if (cls != nullptr && set_method(cls, m) < 0)
            Um_CLEAR(cls);
    return cls;
}

UmObject *object_base() { return (UmObject *)&UmBaseObject_Type; }

}  // namespace

TEST(Slots, LengthFollowsAssignmentAndDeletion) {
    UmRef k(new_class("K", object_base(), {&len3}));
    ASSERT_TRUE(k) << um_take_error();
    UmRef sub(new_class("Sub", k.get(), {}));
    UmRef inst(instantiate(k.get())), sinst(instantiate(sub.get()));
    EXPECT_EQ(UmObject_Size(inst.get()), 3);
    EXPECT_EQ(UmObject_Size(sinst.get()), 3);
    // One special name fills two slots: __len__ serves both the sequence and the mapping length.
    EXPECT_NE(T(k.get())->tp_as_sequence->sq_length, nullptr);
    EXPECT_NE(T(k.get())->tp_as_mapping->mp_length, nullptr);

    // Assigned after the classes exist: both see the new method.
    ASSERT_EQ(set_method(k.get(), &len5), 0);
    // Each class has slots of its own, so a change to K must be carried down to Sub, which does
    // not define __len__ itself.
    EXPECT_EQ(UmObject_Size(inst.get()), 5);
    EXPECT_EQ(UmObject_Size(sinst.get()), 5);

    // Deleted: both slots are cleared.
    ASSERT_EQ(UmObject_SetAttrString(k.get(), "__len__", nullptr), 0);
    EXPECT_EQ(T(k.get())->tp_as_sequence->sq_length, nullptr);
    EXPECT_EQ(T(k.get())->tp_as_mapping->mp_length, nullptr);
    EXPECT_EQ(UmObject_Size(sinst.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: len() of unsized object");

    // An ordinary attribute refreshes nothing.
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "plain", one.get()), 0);

    // A static type refuses attribute assignment.
    EXPECT_EQ(UmObject_SetAttrString((UmObject *)&UmInt_Type, "x", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can't set attributes of built-in/extension type 'int'");
}

TEST(Slots, SubclassDefiningTheNameKeepsItsOwn) {
    UmRef k(new_class("K", object_base(), {&add_a}));
    UmRef own(new_class("Own", k.get(), {&add_notimpl}));
    UmRef below(new_class("Below", own.get(), {}));
    UmRef plain(new_class("Plain", k.get(), {}));
    ASSERT_TRUE(k && own && below && plain) << um_take_error();
    // Own has its own __add__, so the two changes to K below must leave this slot untouched. The
    // second change puts add_a back, which is why Plain answers "A.__add__" again.
    binaryfunc own_add = T(own.get())->tp_as_number->nb_add;
    ASSERT_EQ(set_method(k.get(), &add_notimpl), 0);
    ASSERT_EQ(set_method(k.get(), &add_a), 0);
    EXPECT_EQ(T(own.get())->tp_as_number->nb_add, own_add);
    UmRef p(instantiate(plain.get())), one(UmInt_FromLong(1));
    EXPECT_EQ(result_text(UmNumber_Add(p.get(), one.get())), "A.__add__");
    UmRef b(instantiate(below.get()));
    // Below takes the declining __add__ of Own, its nearer base, and not the one of K. Just the
    // start of the message is compared.
    EXPECT_EQ(result_text(UmNumber_Add(b.get(), one.get())).rfind("TypeError: unsupported operand", 0),
              0u);
}

TEST(Slots, ReflectedOperandOfSubclassFirst) {
    UmRef a(new_class("A", object_base(), {&add_a}));
    UmRef b(new_class("B", a.get(), {&radd_b}));
    ASSERT_TRUE(a && b) << um_take_error();
    UmRef ia(instantiate(a.get())), ib(instantiate(b.get()));
    // A's __add__ would have accepted, yet the right operand's class is a subclass that brings its
    // own __radd__, so that one is asked first.
    EXPECT_EQ(result_text(UmNumber_Add(ia.get(), ib.get())), "B.__radd__");
    // The subclass declines: the left operand's method is next.
    ASSERT_EQ(set_method(b.get(), &radd_notimpl), 0);
    EXPECT_EQ(result_text(UmNumber_Add(ia.get(), ib.get())), "A.__add__");
    // The same class both sides, __add__ declining: no reflected attempt.
    UmRef n(new_class("N", object_base(), {&add_notimpl, &radd_b}));
    UmRef n1(instantiate(n.get())), n2(instantiate(n.get()));
    // N's __radd__ would have returned a string, so the error shows that it was never asked.
    EXPECT_EQ(result_text(UmNumber_Add(n1.get(), n2.get())),
              "TypeError: unsupported operand type(s) for +: 'N' and 'N'");
}

TEST(Slots, PowerWithModulusHasNoReflectedForm) {
    UmRef k(new_class("K", object_base(), {&pow_def}));
    UmRef x(instantiate(k.get())), two(UmInt_FromLong(2)), three(UmInt_FromLong(3));
    // The modulus reaches the method as a second argument. None in its place counts as no modulus,
    // which leaves one argument.
    EXPECT_EQ(result_text(UmNumber_Power(x.get(), two.get(), three.get())), "pow with 2");
    EXPECT_EQ(result_text(UmNumber_Power(x.get(), two.get(), Um_None)), "pow with 1");
    // x stands second here. Its __pow__ is not called for an int on the left, and the operation
    // ends in a TypeError.
    EXPECT_EQ(result_text(UmNumber_Power(two.get(), x.get(), three.get())).rfind("TypeError", 0),
              0u);
}

TEST(Slots, TruthFromLength) {
    UmRef zero(new_class("Zero", object_base(), {&len0}));
    UmRef five(new_class("Five", object_base(), {&len5}));
    UmRef lng(new_class("Long", object_base(), {&nonzero_long}));
    UmRef lenlong(new_class("LenLong", object_base(), {&len_long}));
    UmRef neg(new_class("Neg", object_base(), {&len_negative}));
    UmRef z(instantiate(zero.get())), f(instantiate(five.get())), l(instantiate(lng.get())),
        n(instantiate(neg.get()));
    EXPECT_EQ(UmObject_IsTrue(z.get()), 0);
    EXPECT_EQ(UmObject_IsTrue(f.get()), 1);
    // A negative result reports an error. The method returned a long, which __nonzero__ may not do
    // even though its value is 1.
    EXPECT_LT(UmObject_IsTrue(l.get()), 0);
    EXPECT_EQ(um_take_error(), "TypeError: __nonzero__ should return bool or int, returned long");
    // Only __len__: truth comes from the length slot, which takes a long.
    UmRef ll(instantiate(lenlong.get()));
    EXPECT_EQ(UmObject_IsTrue(ll.get()), 1);
    // The method itself returns -1, which must not pass for a bare error marker without an
    // exception; a ValueError is set for it.
    EXPECT_EQ(UmObject_Size(n.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: __len__() should return >= 0");
    UmRef plain(instantiate(UmRef(make_simple_class("P", {object_base()})).get()));
    // With neither __nonzero__ nor __len__ an instance counts as true.
    EXPECT_EQ(UmObject_IsTrue(plain.get()), 1);
}

TEST(Slots, HashOfClassesWithComparison) {
    // __eq__ or __cmp__ without __hash__: object's address hash stays.
    UmRef eq(new_class("Eq", object_base(), {&eq_true}));
    UmRef cmp(new_class("Cmp", object_base(), {&cmp_zero}));
    UmRef e(instantiate(eq.get())), c(instantiate(cmp.get()));
    EXPECT_EQ(UmObject_Hash(e.get()), _Um_HashPointer(e.get()));
    EXPECT_EQ(UmObject_Hash(c.get()), _Um_HashPointer(c.get()));
    // e is the left operand and its __eq__ answers True whatever it is compared with, so two
    // objects of unrelated classes count as equal here.
    EXPECT_EQ(UmObject_RichCompareBool(e.get(), c.get(), Um_EQ), 1);

    UmRef h(new_class("H", object_base(), {&hash5}));
    UmRef hm(new_class("HM", object_base(), {&hash_minus}));
    UmRef i1(instantiate(h.get())), i2(instantiate(hm.get()));
    EXPECT_EQ(UmObject_Hash(i1.get()), 5);
    // -1 is reserved for reporting an error, so a __hash__ that returns -1 is turned into -2.
    EXPECT_EQ(UmObject_Hash(i2.get()), -2);
}

TEST(Slots, GetattrHookAddedLater) {
    UmRef k(make_simple_class("K", {object_base()}));
    UmRef inst(instantiate(k.get()));
    EXPECT_EQ(result_text(UmObject_GetAttrString(inst.get(), "missing")),
              "AttributeError: 'K' object has no attribute 'missing'");
    // The hook is set on the class after the instance was made and still applies to it. The lookup
    // of "missing" fails as before, but now the name goes to the hook instead of ending in an
    // AttributeError.
    ASSERT_EQ(set_method(k.get(), &getattr_def), 0);
    EXPECT_EQ(result_text(UmObject_GetAttrString(inst.get(), "missing")), "hooked missing");
    // Found attributes do not reach the hook.
    UmRef one(UmInt_FromLong(1));
    UmObject_SetAttrString(inst.get(), "there", one.get());
    EXPECT_EQ(result_text(UmObject_GetAttrString(inst.get(), "there")), "1");
}

TEST(Slots, ReprAndStr) {
    UmRef k(new_class("K", object_base(), {&repr_error}));
    UmRef inst(instantiate(k.get()));
    // The exception raised inside __repr__ comes through unchanged.
    EXPECT_EQ(result_text(UmObject_Repr(inst.get())), "ValueError: from repr");
    UmRef s(new_class("S", object_base(), {&str_def}));
    // tp_print is a separate path for output, so it has to be empty in a class that defines
    // __str__.
    EXPECT_EQ(T(s.get())->tp_print, nullptr);
    UmRef si(instantiate(s.get()));
    EXPECT_EQ(result_text(UmObject_Str(si.get())), "A.__add__");
}

TEST(Slots, NativeSlotsKeptByEmptySubclass) {
    UmRef l(make_simple_class("L", {(UmObject *)&UmList_Type}));
    ASSERT_TRUE(l) << um_take_error();
    // L defines no special method, so its slots must hold list's own C functions, with no lookup
    // of a special method in between.
    EXPECT_EQ(T(l.get())->tp_as_sequence->sq_length, UmList_Type.tp_as_sequence->sq_length);
    EXPECT_EQ(T(l.get())->tp_as_sequence->sq_concat, UmList_Type.tp_as_sequence->sq_concat);
    EXPECT_EQ(T(l.get())->tp_hash, UmList_Type.tp_hash);
    UmRef inst(instantiate(l.get()));
    UmRef one(UmInt_FromLong(1));
    ASSERT_EQ(UmList_Append(inst.get(), one.get()), 0);
    EXPECT_EQ(UmObject_Size(inst.get()), 1);
    UmRef item(UmSequence_GetItem(inst.get(), 0));
    // The very same object comes back, not an equal copy. The sequence call returns a new
    // reference, which item releases.
    EXPECT_EQ(item.get(), one.get());
}
