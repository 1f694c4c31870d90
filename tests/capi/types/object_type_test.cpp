// The types object, type and super as seen from the C level: construction,
// text forms, __class__ and __bases__ assignment, type attributes, the
// __new__ entry and slot wrappers, cooperative super.
#include "types_support.h"

namespace {

// A bare cast without a check, so the object must be known to be a type.
UmTypeObject *T(UmObject *o) { return (UmTypeObject *)o; }
UmObject *object_base() { return (UmObject *)&UmBaseObject_Type; }

// Calls without keywords. A failure comes back as null with the error set, which result_text()
// turns into text for the comparison.
UmObject *call(UmObject *f, std::initializer_list<UmObject *> args) {
    UmRef t(tuple_of(args));
    return UmObject_Call(f, t.get(), nullptr);
}

// The module name goes into the namespace before the class is made, so the repr is predictable, as
// in "m.K".
UmObject *class_in_module(const char *name, const char *module, UmObject *base) {
    UmRef ns(UmDict_New());
    UmRef mod(str(module));
    UmDict_SetItemString(ns.get(), "__module__", mod.get());
    UmRef bases(tuple_of({base}));
    return make_class(name, bases.get(), ns.get());
}

// Accepts any positional arguments and ignores them. A class that has it can be called with
// arguments that plain object refuses.
UmObject *init_noop(UmObject *, UmObject *) { Um_RETURN_NONE; }
UmMethodDef init_def = {"__init__", init_noop, METH_VARARGS, nullptr};

}  // namespace

TEST(Object, ConstructionAndText) {
    UmRef plain(instantiate(object_base()));
    ASSERT_TRUE(plain) << um_take_error();
    char expect[64];
    snprintf(expect, sizeof expect, "<object object at %p>", (void *)plain.get());
    EXPECT_EQ(um_repr(plain.get()), expect);
    // object has no text form of its own, so str() gives the same text as repr().
    EXPECT_EQ(result_text(UmObject_Str(plain.get())), expect);
    EXPECT_EQ(UmObject_Hash(plain.get()), _Um_HashPointer(plain.get()));

    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(result_text(call(object_base(), {one.get()})),
              "TypeError: default __new__ takes no parameters");
    UmRef k(class_in_module("K", "m", object_base()));
    // With an __init__ of its own the class may take arguments: object(1) fails above, while K(1)
    // succeeds below.
    ASSERT_EQ(set_method(k.get(), &init_def), 0);
    UmRef inst(call(k.get(), {one.get()}));
    ASSERT_TRUE(inst) << um_take_error();
    snprintf(expect, sizeof expect, "<m.K object at %p>", (void *)inst.get());
    EXPECT_EQ(um_repr(inst.get()), expect);
}

TEST(Object, ClassAssignment) {
    UmRef a(make_simple_class("A", {object_base()}));
    UmRef b(make_simple_class("B", {object_base()}));
    UmRef slots(str("x"));
    UmRef ns(UmDict_New());
    UmDict_SetItemString(ns.get(), "__slots__", slots.get());
    UmRef bases(tuple_of({object_base()}));
    UmRef s(make_class("S", bases.get(), ns.get()));
    UmRef inst(instantiate(a.get()));
    // A and B add nothing to the layout of object's plain subclasses, so they can be exchanged.
    // From here on inst is a B, which is why the messages below name 'B'; each refused assignment
    // must leave it so.
    ASSERT_EQ(UmObject_SetAttrString(inst.get(), "__class__", b.get()), 0) << um_take_error();
    EXPECT_EQ(inst->ob_type, T(b.get()));
    // The slot "x" gives instances of S a field that those of B lack.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__class__", s.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __class__ assignment: 'B' object layout differs from 'S'");
    // A null value asks for deletion.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__class__", nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can't delete __class__ attribute");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__class__", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __class__ must be set to new-style class, not 'int' object");
    UmRef num(UmInt_FromLong(12345));
    // B is a class made at run time but int is not, and both sides have to be.
    EXPECT_EQ(UmObject_SetAttrString(num.get(), "__class__", b.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __class__ assignment: only for heap types");
    // A subclass of list carries the list's own fields, so an instance of B cannot become one.
    UmRef li(make_simple_class("LI", {(UmObject *)&UmList_Type}));
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__class__", li.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __class__ assignment: 'B' object layout differs from 'LI'");
    // No slots at all gives a third case: Bare is refused for its deallocator, not its layout.
    UmRef none(UmTuple_New(0));
    UmRef bare_ns(UmDict_New());
    UmDict_SetItemString(bare_ns.get(), "__slots__", none.get());
    UmRef bare(make_class("Bare", bases.get(), bare_ns.get()));
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__class__", bare.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __class__ assignment: 'B' deallocator differs from 'Bare'");
}

TEST(Type, NamesModulesAndReprs) {
    EXPECT_EQ(result_text(UmObject_GetAttrString((UmObject *)&UmInt_Type, "__name__")), "int");
    EXPECT_EQ(result_text(UmObject_GetAttrString((UmObject *)&UmInt_Type, "__module__")),
              "__builtin__");
    // Built-in types print as "type", classes made at run time as "class" with their module in
    // front.
    EXPECT_EQ(um_repr((UmObject *)&UmInt_Type), "<type 'int'>");
    UmRef k(class_in_module("K", "m", object_base()));
    EXPECT_EQ(um_repr(k.get()), "<class 'm.K'>");
    EXPECT_EQ(result_text(UmObject_GetAttrString(k.get(), "__module__")), "m");

    // Made with an explicit length, since a C string would end at the null byte and the name would
    // be just "a".
    UmRef nul(UmString_FromStringAndSize("a\0b", 3));
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "__name__", nul.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: __name__ must not contain null bytes");
    UmRef one(UmInt_FromLong(1));
    // The message still says K, so the refused assignment above left the name alone.
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "__name__", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can only assign string to K.__name__, not 'int'");
    UmRef newname(str("Renamed"));
    // Only the name changes; the module "m" stays in the repr. The deletion below then reports the
    // new name.
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "__name__", newname.get()), 0);
    EXPECT_EQ(um_repr(k.get()), "<class 'm.Renamed'>");
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "__name__", nullptr), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can't delete Renamed.__name__");

    // The expected size holds only where an int object takes 12 bytes, so it depends on the
    // platform's pointer and integer sizes.
    EXPECT_EQ(result_text(UmObject_GetAttrString((UmObject *)&UmInt_Type, "__basicsize__")), "12");
    EXPECT_EQ(result_text(UmObject_GetAttrString((UmObject *)&UmInt_Type, "nonexistent")),
              "AttributeError: type object 'int' has no attribute 'nonexistent'");
    // A non-str name is refused, not read as a str.
    UmRef ga(UmObject_GetAttrString((UmObject *)&UmType_Type, "__getattribute__"));
    EXPECT_EQ(result_text(call(ga.get(), {(UmObject *)&UmInt_Type, one.get()})),
              "TypeError: attribute name must be string");
}

TEST(Type, MetatypeDataDescriptorWinsOverClassDict) {
    // A property on the metaclass (data descriptor) beats the class's own
    // entry; a plain value on the metaclass loses to it.
    static UmMethodDef getter = {"getter", [](UmObject *, UmObject *) -> UmObject * {
                                     return str("from meta property");
                                 }, METH_O, nullptr};
    UmRef fget(UmCFunction_New(&getter, nullptr));
    // The null pointer ends the variable argument list.
    UmRef prop(UmObject_CallFunctionObjArgs((UmObject *)&UmProperty_Type, fget.get(), nullptr));
    UmRef meta_ns(UmDict_New());
    UmDict_SetItemString(meta_ns.get(), "attr", prop.get());
    UmRef plain(str("meta plain"));
    UmDict_SetItemString(meta_ns.get(), "other", plain.get());
    // Deriving from type is what makes Meta usable as a metaclass, passed below as the last
    // argument of make_class().
    UmRef meta_bases(tuple_of({(UmObject *)&UmType_Type}));
    UmRef meta(make_class("Meta", meta_bases.get(), meta_ns.get()));
    ASSERT_TRUE(meta) << um_take_error();
    UmRef ns(UmDict_New());
    UmRef own(str("own"));
    UmDict_SetItemString(ns.get(), "attr", own.get());
    UmDict_SetItemString(ns.get(), "other", own.get());
    UmRef bases(tuple_of({object_base()}));
    UmRef k(make_class("K", bases.get(), ns.get(), T(meta.get())));
    ASSERT_TRUE(k) << um_take_error();
    // Both names are in the class's own dictionary. For "attr" the property is a data descriptor
    // and is asked first; for "other" the metaclass holds a plain string, so the class's entry is
    // found before it.
    EXPECT_EQ(result_text(UmObject_GetAttrString(k.get(), "attr")), "from meta property");
    EXPECT_EQ(result_text(UmObject_GetAttrString(k.get(), "other")), "own");
}

TEST(Type, BasesAssignment) {
    UmRef a(make_simple_class("A", {object_base()}));
    UmRef b(make_simple_class("B", {object_base()}));
    UmRef k(make_simple_class("K", {a.get()}));
    UmRef sub(make_simple_class("Sub", {k.get()}));
    UmRef nb(tuple_of({b.get()}));
    // The new base has to reach further than K: the MRO of Sub, which was not touched, must be
    // computed again as well.
    ASSERT_EQ(UmObject_SetAttrString(k.get(), "__bases__", nb.get()), 0) << um_take_error();
    EXPECT_EQ(type_names(T(k.get())->tp_mro), (std::vector<std::string>{"K", "B", "object"}));
    EXPECT_EQ(type_names(T(sub.get())->tp_mro), (std::vector<std::string>{"Sub", "K", "B", "object"}));
    // The old base must drop K from its subclasses and the new one must gain it, or later changes
    // to a base would be passed on to the wrong classes.
    UmRef asubs(UmObject_CallMethod(a.get(), "__subclasses__", ""));
    EXPECT_EQ(UmList_GET_SIZE(asubs.get()), 0);
    UmRef bsubs(UmObject_CallMethod(b.get(), "__subclasses__", ""));
    EXPECT_EQ(UmSequence_Contains(bsubs.get(), k.get()), 1);

    // Slots follow the new base's methods.
    static UmMethodDef len7 = {"__len__", [](UmObject *, UmObject *) -> UmObject * {
                                   return UmInt_FromLong(7);
                               }, METH_NOARGS, nullptr};
    // Added while K derives from B, so K does not have a length yet. It can only get one from the
    // assignment below.
    ASSERT_EQ(set_method(a.get(), &len7), 0);
    UmRef back(tuple_of({a.get()}));
    ASSERT_EQ(UmObject_SetAttrString(k.get(), "__bases__", back.get()), 0) << um_take_error();
    UmRef inst(instantiate(sub.get()));
    // Asked through Sub, two steps below A, so the size slot must have been refreshed all the way
    // down.
    EXPECT_EQ(UmObject_Size(inst.get()), 7);

    // K derives from A, so making K a base of A would close a loop: A, K, A.
    UmRef cycle(tuple_of({k.get()}));
    EXPECT_EQ(UmObject_SetAttrString(a.get(), "__bases__", cycle.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: a __bases__ item causes an inheritance cycle");
    // A refused assignment must leave the former MRO in place.
    EXPECT_EQ(type_names(T(a.get())->tp_mro), (std::vector<std::string>{"A", "object"}));
    UmRef empty(UmTuple_New(0));
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "__bases__", empty.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can only assign non-empty tuple to K.__bases__, not ()");
    UmRef ib(tuple_of({(UmObject *)&UmInt_Type}));
    // K is back under A, so A is the base that int is compared with. Their instances are freed in
    // different ways, so one cannot replace the other.
    EXPECT_EQ(UmObject_SetAttrString(k.get(), "__bases__", ib.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __bases__ assignment: 'int' deallocator differs from 'A'");
    EXPECT_EQ(UmObject_SetAttrString((UmObject *)&UmInt_Type, "__bases__", nb.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can't set attributes of built-in/extension type 'int'");
    UmRef ob(tuple_of({object_base()}));
    // The dictionary gives a borrowed reference, and borrow() makes a UmRef from one that the test
    // does not own.
    UmRef bd = UmRef::borrow(UmDict_GetItemString(UmType_Type.tp_dict, "__bases__"));
    // Calling the descriptor directly goes round the type's own attribute check, which answered
    // just above, and reaches the refusal inside the __bases__ setter.
    EXPECT_EQ(UmGetSetDescr_Type.tp_descr_set(bd.get(), (UmObject *)&UmInt_Type, ob.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: can't set int.__bases__");
}

TEST(Wrappers, NewEntrySafety) {
    // Borrowed from the type's dictionary, so it is not put in a UmRef.
    UmObject *onew = UmDict_GetItemString(UmBaseObject_Type.tp_dict, "__new__");
    ASSERT_NE(onew, nullptr);
    UmRef k(make_simple_class("K", {object_base()}));
    UmRef inst(call(onew, {k.get()}));
    ASSERT_TRUE(inst) << um_take_error();
    EXPECT_EQ(inst->ob_type, T(k.get()));
    // object's constructor would make an int without int's own set-up, so the entry sends the
    // caller to int.__new__.
    EXPECT_EQ(result_text(call(onew, {(UmObject *)&UmInt_Type})),
              "TypeError: object.__new__(int) is not safe, use int.__new__()");
    // The entry needs a type as its first argument. None at all and one that is not a type have
    // separate messages.
    EXPECT_EQ(result_text(call(onew, {})), "TypeError: object.__new__(): not enough arguments");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(result_text(call(onew, {one.get()})),
              "TypeError: object.__new__(X): X is not a type object (int)");
    UmObject *inew = UmDict_GetItemString(UmInt_Type.tp_dict, "__new__");
    // The other direction: str is a type, but not one derived from int, so int's constructor
    // cannot make it.
    EXPECT_EQ(result_text(call(inew, {(UmObject *)&UmString_Type})),
              "TypeError: int.__new__(str): str is not a subtype of int");
}

TEST(Wrappers, ArgumentConversions) {
    UmRef lst(Um_BuildValue("[iii]", 1, 2, 3));
    // The wrapper adds the length to a negative index: -1 + 3 = 2, and the item at 2 is 3.
    EXPECT_EQ(result_text(UmObject_CallMethod(lst.get(), "__getitem__", "(i)", -1)), "3");
    UmRef one(UmInt_FromLong(1)), two(UmInt_FromLong(2));
    // The next wrapper turns exhaustion into StopIteration.
    UmRef it(UmObject_GetIter(UmRef(UmTuple_New(0)).get()));
    EXPECT_EQ(result_text(UmObject_CallMethod(it.get(), "next", "")).rfind("StopIteration", 0), 0u);
    // __get__(None, None) is refused.
    ASSERT_EQ(UmType_Ready(&UmProperty_Type), 0);
    UmObject *getw = UmDict_GetItemString(UmProperty_Type.tp_dict, "__get__");
    UmRef prop(UmObject_CallObject((UmObject *)&UmProperty_Type, nullptr));
    // Leaving out the type counts as None, so both arguments are None and there is nothing to bind
    // to.
    EXPECT_EQ(result_text(call(getw, {prop.get(), Um_None})),
              "TypeError: __get__(None, None) is invalid");
    // With a type given, a None instance is valid and the property answers with itself. The first
    // 10 characters are compared, as an address may follow.
    EXPECT_EQ(result_text(call(getw, {prop.get(), Um_None, (UmObject *)&UmInt_Type})).substr(0, 10),
              "<property ");
    // int's __add__ leaves the decision to the slot (CHECKTYPES).
    UmRef s(str("s"));
    EXPECT_EQ(result_text(UmObject_CallMethod(one.get(), "__add__", "(O)", two.get())), "3");
    // The slot gets the str unconverted and answers NotImplemented as a value; no error is raised.
    EXPECT_EQ(result_text(UmObject_CallMethod(one.get(), "__add__", "(O)", s.get())),
              "NotImplemented");
    // The number of arguments is checked by the wrapper, before their types matter.
    EXPECT_EQ(result_text(UmObject_CallMethod(one.get(), "__add__", "(OO)", s.get(), s.get())),
              "TypeError: expected 1 arguments, got 2");
    // object.__setattr__ on an int passes the safety test, then finds no
    // dictionary; on a type it is refused.
    UmObject *setattr = UmDict_GetItemString(UmBaseObject_Type.tp_dict, "__setattr__");
    UmRef name(str("x"));
    std::string err = result_text(call(setattr, {one.get(), name.get(), two.get()}));
    EXPECT_EQ(err.rfind("AttributeError", 0), 0u) << err;
    UmRef k(make_simple_class("K", {object_base()}));
    // K is itself a type, and object's version would go round the checks that types apply to their
    // own attributes.
    EXPECT_EQ(result_text(call(setattr, {k.get(), name.get(), two.get()})),
              "TypeError: can't apply this __setattr__ to type object");
    // Comparing through __cmp__ requires a related type.
    EXPECT_EQ(result_text(UmObject_CallMethod(one.get(), "__cmp__", "(O)", s.get())),
              "TypeError: int.__cmp__(x,y) requires y to be a 'int', not a 'str'");
    // 1 is less than 2, so the comparison gives -1.
    EXPECT_EQ(result_text(UmObject_CallMethod(one.get(), "__cmp__", "(O)", two.get())), "-1");
}

namespace {

// Owns a reference to the third argument of the latest ipow_slot() call.
UmObject *last_third;
// Stands in for an in-place power operation: it records the modulus and answers with the left
// operand. The third argument must not be null, because its count is raised without a check.
UmObject *ipow_slot(UmObject *self, UmObject *, UmObject *third) {
    Um_XDECREF(last_third);
    last_third = third;
    Um_INCREF(third);
    // The result must be a new reference even though it is the same object.
    Um_INCREF(self);
    return self;
}
UmNumberMethods ipow_number = {.nb_inplace_power = ipow_slot};
// A static type, with just enough filled in to create instances and reach the slot. UmType_Ready()
// has to complete it before first use.
UmTypeObject TIpow = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "wrap.Ipow", .tp_basicsize = sizeof(UmObject),
    .tp_as_number = &ipow_number, .tp_flags = UM_TPFLAGS_DEFAULT,
    .tp_alloc = UmType_GenericAlloc, .tp_new = UmType_GenericNew,
};

}  // namespace

TEST(Wrappers, InplacePowerPassesNoneAsModulus) {
    ASSERT_EQ(UmType_Ready(&TIpow), 0) << um_take_error();
    UmRef x(instantiate((UmObject *)&TIpow));
    UmRef r(UmObject_CallMethod(x.get(), "__ipow__", "(i)", 2));
    ASSERT_TRUE(r) << um_take_error();
    // "__ipow__" takes one operand, yet the slot has three parameters. The wrapper must fill the
    // last with None, not null.
    EXPECT_EQ(last_third, Um_None);
    EXPECT_EQ(result_text(UmObject_CallMethod(x.get(), "__ipow__", "(ii)", 2, 3)),
              "TypeError: expected 1 arguments, got 2");
    // Gives back the reference that the slot kept, since the global outlives the test.
    Um_CLEAR(last_third);
}

namespace {

UmObject *named(const char *n) {
    return str(n);
}

}  // namespace

TEST(Super, LookupSkipsTheMroPrefix) {
    UmRef a(make_simple_class("A", {object_base()}));
    UmRef b(make_simple_class("B", {a.get()}));
    UmRef e(make_simple_class("E", {a.get()}));
    // The diamond gives the MRO D, B, E, A, object, in which E stands between B and A.
    UmRef d(make_simple_class("D", {b.get(), e.get()}));
    UmRef va(named("A.meth")), ve(named("E.meth"));
    UmObject_SetAttrString(a.get(), "meth", va.get());
    UmObject_SetAttrString(e.get(), "meth", ve.get());
    UmRef inst(instantiate(d.get()));
    // The search starts after B in the MRO of the instance's class, not in B's own bases. So it
    // meets E.meth first, although B derives from A alone.
    UmRef sup(call((UmObject *)&UmSuper_Type, {b.get(), inst.get()}));
    ASSERT_TRUE(sup) << um_take_error();
    EXPECT_EQ(result_text(UmObject_GetAttrString(sup.get(), "meth")), "E.meth");
    EXPECT_EQ(um_repr(sup.get()), "<super: <class 'B'>, <D object>>");
    // __class__ is an exception to the forwarding: it describes the super object, not the instance
    // of D behind it.
    UmRef cls_attr(UmObject_GetAttrString(sup.get(), "__class__"));
    EXPECT_EQ(cls_attr.get(), (UmObject *)&UmSuper_Type);
    UmRef self_attr(UmObject_GetAttrString(sup.get(), "__self__"));
    EXPECT_EQ(self_attr.get(), inst.get());

    // A class as the second argument searches its MRO.
    UmRef csup(call((UmObject *)&UmSuper_Type, {b.get(), d.get()}));
    ASSERT_TRUE(csup) << um_take_error();
    EXPECT_EQ(result_text(UmObject_GetAttrString(csup.get(), "meth")), "E.meth");

    // Unbound super: only the super object's own attributes.
    UmRef unbound(call((UmObject *)&UmSuper_Type, {b.get()}));
    EXPECT_EQ(um_repr(unbound.get()), "<super: <class 'B'>, NULL>");
    UmRef us(UmObject_GetAttrString(unbound.get(), "__self__"));
    EXPECT_EQ(us.get(), Um_None);
    // With no instance there is no MRO to search, so "meth" is not found even though A has it.
    EXPECT_EQ(result_text(UmObject_GetAttrString(unbound.get(), "meth")).rfind("AttributeError", 0),
              0u);
    // Read through an instance it binds.
    UmRef bound(UmSuper_Type.tp_descr_get(unbound.get(), inst.get(), d.get()));
    EXPECT_EQ(result_text(UmObject_GetAttrString(bound.get(), "meth")), "E.meth");

    UmRef five(UmInt_FromLong(5));
    // 5 is neither an instance of B nor a class derived from it, so there is no MRO in which to
    // look for B.
    EXPECT_EQ(result_text(call((UmObject *)&UmSuper_Type, {b.get(), five.get()})),
              "TypeError: super(type, obj): obj must be an instance or subtype of type");
}

TEST(Super, InitAgainReleasesTheOldFields) {
    UmRef a(make_simple_class("A", {object_base()}));
    UmRef b(make_simple_class("B", {a.get()}));
    UmObject *inst = instantiate(b.get());
    UmRef sup(call((UmObject *)&UmSuper_Type, {b.get(), inst}));
    // Read after the super object was made, so the count includes the reference that it holds.
    int held = inst->ob_refcnt;
    UmRef args(tuple_of({a.get()}));
    // A second initialisation, now with a type and no object, must let go of the instance from the
    // first.
    ASSERT_EQ(UmSuper_Type.tp_init(sup.get(), args.get(), nullptr), 0);
    // Exactly one less: a count still at held would be a leak, and a lower one a double release.
    EXPECT_EQ(inst->ob_refcnt, held - 1);
    Um_DECREF(inst);
}
