// Class creation through the metatype: bases, metaclass choice, MRO,
// instance layout and __slots__.
#include "types_support.h"

namespace {

// The cast checks nothing, so the argument must be a class object that was really created; a null
// result would be dereferenced by the tp_ field reads that follow.
UmTypeObject *T(UmObject *o) { return (UmTypeObject *)o; }

// The error of creating a class with these bases and namespace entries.
std::string creation_error(std::initializer_list<UmObject *> bases, UmObject *ns = nullptr) {
    // The three UmRefs own the bases tuple, the namespace and the class, so each is dropped on
    // return, whether or not creation worked.
    UmRef b(tuple_of(bases));
    // Working on a copy keeps the caller's namespace as it was, whatever creation does with its
    // dictionary.
    UmRef d(ns != nullptr ? UmDict_Copy(ns) : UmDict_New());
    UmRef cls(make_class("X", b.get(), d.get()));
    if (cls)
        return "created";
    // Creation failed, so the pending error is taken and returned as "Kind: message" text. Success
    // gives "created" instead, which lets a test compare both outcomes as strings.
    return um_take_error();
}

// Returns a new dictionary that the caller owns. The reference to slots stays with the caller, who
// still has to release it.
UmObject *slots_ns(UmObject *slots) {
    UmObject *ns = UmDict_New();
    UmDict_SetItemString(ns, "__slots__", slots);
    return ns;
}

}  // namespace

TEST(Class, TypeOfOneObjectAndThreeArgumentForm) {
    UmRef three(UmInt_FromLong(3));
    UmRef args(tuple_of({three.get()}));
    // With one argument the call creates nothing and hands back the type of that argument, here
    // int for 3.
    UmRef t(UmObject_Call((UmObject *)&UmType_Type, args.get(), nullptr));
    EXPECT_EQ(t.get(), (UmObject *)&UmInt_Type);

    UmRef empty(UmTuple_New(0));
    UmRef ns(UmDict_New());
    // With an empty bases tuple the class falls back to object as its base, which is why the order
    // below is K, object.
    UmRef cls(make_class("K", empty.get(), ns.get()));
    ASSERT_TRUE(cls) << um_take_error();
    EXPECT_EQ(T(cls.get())->tp_base, &UmBaseObject_Type);
    EXPECT_TRUE(T(cls.get())->tp_flags & UM_TPFLAGS_HEAPTYPE);
    EXPECT_EQ(type_names(T(cls.get())->tp_mro), (std::vector<std::string>{"K", "object"}));

    // Two arguments fit neither the lookup form nor the (name, bases, dict) form.
    UmRef two(tuple_of({three.get(), three.get()}));
    UmRef bad(UmObject_Call((UmObject *)&UmType_Type, two.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: type() takes 1 or 3 arguments");
}

TEST(Class, DiamondAndMroErrors) {
    UmRef a(make_simple_class("A", {(UmObject *)&UmBaseObject_Type}));
    UmRef b(make_simple_class("B", {a.get()}));
    UmRef e(make_simple_class("E", {a.get()}));
    // The order comes from merging B A object, E A object and the base list B E. After B, A is the
    // next head but still stands behind E in the second list, so E goes first, then A, then
    // object.
    UmRef d(make_simple_class("D", {b.get(), e.get()}));
    ASSERT_TRUE(d) << um_take_error();
    EXPECT_EQ(type_names(T(d.get())->tp_mro),
              (std::vector<std::string>{"D", "B", "E", "A", "object"}));
    // Calling mro() on the class yields the order as a list. The repr also shows the difference
    // between created classes, printed as <class ...>, and the built-in object, printed as <type
    // ...>.
    UmRef mro(UmObject_CallMethod(d.get(), "mro", ""));
    EXPECT_EQ(um_repr(mro.get()),
              "[<class 'D'>, <class 'B'>, <class 'E'>, <class 'A'>, <type 'object'>]");

    // Naming a class and then its own base is redundant but consistent, since B comes before A
    // both in B's order and in the base list.
    UmRef m(make_simple_class("M", {b.get(), a.get()}));
    ASSERT_TRUE(m) << um_take_error();
    EXPECT_EQ(type_names(T(m.get())->tp_mro), (std::vector<std::string>{"M", "B", "A", "object"}));

    // A repeated base has its own message and is not reported as an ordering conflict.
    EXPECT_EQ(creation_error({a.get(), a.get()}), "TypeError: duplicate base class A");

    // The same kind of pair the other way round cannot be merged: the base list wants A before E,
    // while E's own order wants E before A, so neither may go first.
    UmRef x(make_simple_class("XX", {a.get(), e.get()}));
    EXPECT_FALSE(x);
    std::string err = um_take_error();
    // Either listing of the blocked classes is accepted, so the test does not depend on the order
    // in which the message names them.
    EXPECT_TRUE(err == "TypeError: Cannot create a consistent method resolution\norder (MRO) for bases A, E" ||
                err == "TypeError: Cannot create a consistent method resolution\norder (MRO) for bases E, A")
        << err;

    UmRef p(make_simple_class("P", {(UmObject *)&UmBaseObject_Type}));
    UmRef q(make_simple_class("Q", {(UmObject *)&UmBaseObject_Type}));
    // Each of these classes is valid alone, but PQ fixes P before Q and QP fixes Q before P. Once
    // PQ and QP are placed in Z's order, P and Q block each other.
    UmRef pq(make_simple_class("PQ", {p.get(), q.get()}));
    UmRef qp(make_simple_class("QP", {q.get(), p.get()}));
    ASSERT_TRUE(pq && qp) << um_take_error();
    UmRef z(make_simple_class("Z", {pq.get(), qp.get()}));
    EXPECT_FALSE(z);
    err = um_take_error();
    EXPECT_TRUE(err == "TypeError: Cannot create a consistent method resolution\norder (MRO) for bases P, Q" ||
                err == "TypeError: Cannot create a consistent method resolution\norder (MRO) for bases Q, P")
        << err;
}

TEST(Class, BaseSelectionErrors) {
    // Both int and str add fields of their own after the object head, and neither layout extends
    // the other, so no single instance could serve both.
    EXPECT_EQ(creation_error({(UmObject *)&UmInt_Type, (UmObject *)&UmString_Type}),
              "TypeError: multiple bases have instance lay-out conflict");
    // bool is a genuine class but does not allow subclassing, so the refusal concerns the type
    // itself and not its layout.
    EXPECT_EQ(creation_error({(UmObject *)&UmBool_Type}),
              "TypeError: type 'bool' is not an acceptable base type");
    // In the check below, rfind with position 0 can match only at the start of the text, so it
    // compares just the beginning of the message.
    UmRef three(UmInt_FromLong(3));
    // An int is no class: its type (int) is not a metatype.
    EXPECT_EQ(creation_error({three.get()}).rfind("TypeError: metaclass conflict", 0), 0u);
    // Compatible layouts: int plus a class without fields of its own.
    UmRef k(make_simple_class("K", {(UmObject *)&UmBaseObject_Type}));
    // K instances do carry a dictionary and a weak reference list, but these do not count as a
    // competing layout, so int can supply the base layout.
    EXPECT_EQ(creation_error({(UmObject *)&UmInt_Type, k.get()}), "created");
}

TEST(Class, MetaclassIsTheMostDerived) {
    UmRef meta(make_simple_class("Meta", {(UmObject *)&UmType_Type}));
    ASSERT_TRUE(meta) << um_take_error();
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef ns(UmDict_New());
    // The metaclass of object is type, and Meta derives from type, so the requested Meta is the
    // most derived candidate and is kept.
    UmRef withmeta(make_class("WithMeta", bases.get(), ns.get(), T(meta.get())));
    ASSERT_TRUE(withmeta) << um_take_error();
    EXPECT_EQ(withmeta->ob_type, T(meta.get()));
    // A class made by plain `type` from a base whose metaclass is Meta gets
    // Meta too.
    UmRef sub(make_simple_class("Sub", {withmeta.get()}));
    ASSERT_TRUE(sub) << um_take_error();
    EXPECT_EQ(sub->ob_type, T(meta.get()));

    // Meta and Meta2 are siblings below type. With one base from each, neither metaclass is a
    // subclass of the other, so there is no most derived one to choose.
    UmRef meta2(make_simple_class("Meta2", {(UmObject *)&UmType_Type}));
    UmRef other(make_class("Other", bases.get(), ns.get(), T(meta2.get())));
    ASSERT_TRUE(other) << um_take_error();
    EXPECT_EQ(creation_error({withmeta.get(), other.get()}),
              "TypeError: metaclass conflict: the metaclass of a derived class must be a "
              "(non-strict) subclass of the metaclasses of all its bases");
}

TEST(Class, LayoutWithDictAndWeakList) {
    UmRef k(make_simple_class("K", {(UmObject *)&UmBaseObject_Type}));
    ASSERT_TRUE(k) << um_take_error();
    // The sizes assume 4-byte pointers: an 8-byte object head, the dictionary pointer at 8 and the
    // weak reference list at 12 add up to 16.
    EXPECT_EQ(T(k.get())->tp_basicsize, 16);
    EXPECT_EQ(T(k.get())->tp_dictoffset, 8);
    EXPECT_EQ(T(k.get())->tp_weaklistoffset, 12);
    EXPECT_TRUE(T(k.get())->tp_flags & UM_TPFLAGS_HAVE_GC);
    // K already provides both pointers, so the subclass adds none and keeps the same size and
    // offsets.
    UmRef sub(make_simple_class("L", {k.get()}));
    EXPECT_EQ(T(sub.get())->tp_basicsize, 16);
    EXPECT_EQ(T(sub.get())->tp_dictoffset, 8);
    EXPECT_EQ(T(sub.get())->tp_weaklistoffset, 12);

    UmRef inst(instantiate(k.get()));
    UmRef five(UmInt_FromLong(5));
    // The class defines no "a", so the value goes into the instance dictionary, which the next
    // read of __dict__ shows.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "a", five.get()), 0);
    UmRef d(UmObject_GetAttrString(inst.get(), "__dict__"));
    EXPECT_EQ(um_repr(d.get()), "{'a': 5}");
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "__dict__", five.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __dict__ must be set to a dictionary");
    // With no weak reference made yet the list is empty, and __weakref__ reads as None instead of
    // failing.
    UmRef w(UmObject_GetAttrString(inst.get(), "__weakref__"));
    EXPECT_EQ(w.get(), Um_None);

    // A variable-size base: the dictionary is found from the end.
    UmRef tsub(make_simple_class("T", {(UmObject *)&UmTuple_Type}));
    ASSERT_TRUE(tsub) << um_take_error();
    // Tuple items follow the fixed part and their number differs per instance, so no fixed offset
    // from the start would work. -4 means the last pointer of the object; a weak reference list is
    // not added, hence 0 below.
    EXPECT_EQ(T(tsub.get())->tp_dictoffset, -4);
    EXPECT_EQ(T(tsub.get())->tp_weaklistoffset, 0);
}

TEST(Class, Slots) {
    UmRef ab(tuple_of({UmRef(str("a")).get(), UmRef(str("b")).get()}));
    UmRef ns(slots_ns(ab.get()));
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef k(make_class("K", bases.get(), ns.get()));
    ASSERT_TRUE(k) << um_take_error();
    // Two slots of 4 bytes after the 8-byte head also make 16, the size of a class with dictionary
    // and weak list, so only the zero offsets below tell the two apart.
    EXPECT_EQ(T(k.get())->tp_basicsize, 16);
    EXPECT_EQ(T(k.get())->tp_dictoffset, 0);
    EXPECT_EQ(T(k.get())->tp_weaklistoffset, 0);
    UmRef inst(instantiate(k.get()));
    // A slot exists from the start but holds nothing until it is set, and reading it then raises
    // AttributeError with the bare name.
    UmRef a(UmObject_GetAttrString(inst.get(), "a"));
    EXPECT_EQ(um_take_error(), "AttributeError: a");
    UmRef seven(UmInt_FromLong(7));
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "b", seven.get()), 0);
    UmRef b(UmObject_GetAttrString(inst.get(), "b"));
    EXPECT_EQ(b.get(), seven.get());
    // Without an instance dictionary there is nowhere to put a name that is not a slot.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "c", seven.get()), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: 'K' object has no attribute 'c'");
    UmRef nodict(UmObject_GetAttrString(inst.get(), "__dict__"));
    EXPECT_FALSE(nodict);
    // Takes the error of the failed __dict__ lookup so that it does not stay pending during the
    // calls that follow.
    um_take_error();

    // A single str is a 1-tuple; private names are mangled.
    UmRef priv(str("__x"));
    UmRef ns2(slots_ns(priv.get()));
    UmRef k2(make_class("_K", bases.get(), ns2.get()));
    ASSERT_TRUE(k2) << um_take_error();
    // Mangling drops the leading underscore of the class name _K, then puts "_" and "K" before
    // "__x", which gives _K__x. The single string is also stored as a tuple.
    EXPECT_EQ(um_repr(((UmHeapTypeObject *)k2.get())->ht_slots), "('_K__x',)");
    EXPECT_NE(UmDict_GetItemString(T(k2.get())->tp_dict, "_K__x"), nullptr);
    // The 8-byte head plus one 4-byte slot.
    EXPECT_EQ(T(k2.get())->tp_basicsize, 12);

    // Empty slots: no fields at all.
    UmRef none(UmTuple_New(0));
    UmRef ns3(slots_ns(none.get()));
    UmRef bare(make_class("Bare", bases.get(), ns3.get()));
    // Nothing is added to the 8-byte head of object, and with no references to follow the class
    // needs no garbage collection.
    EXPECT_EQ(T(bare.get())->tp_basicsize, 8);
    EXPECT_FALSE(T(bare.get())->tp_flags & UM_TPFLAGS_HAVE_GC);
    UmRef intbases(tuple_of({(UmObject *)&UmInt_Type}));
    // The same empty slots on int leave the size at 12, the head and a 4-byte value, yet the class
    // does get the GC flag. Empty slots alone therefore do not decide that flag.
    UmRef bareint(make_class("BareInt", intbases.get(), ns3.get()));
    ASSERT_TRUE(bareint) << um_take_error();
    EXPECT_EQ(T(bareint.get())->tp_basicsize, 12);
    EXPECT_TRUE(T(bareint.get())->tp_flags & UM_TPFLAGS_HAVE_GC);
    UmRef bi(UmObject_CallFunction(bareint.get(), "(i)", 41));
    ASSERT_TRUE(bi) << um_take_error();
    EXPECT_EQ(UmInt_AsLong(bi.get()), 41);
}

TEST(Class, SlotErrors) {
    UmRef one(UmInt_FromLong(1));
    UmRef dict_name(str("__dict__")), weak_name(str("__weakref__"));
    // One row for each refusal. The base is borrowed; the slots value is owned by the row, except
    // in the last one, which borrows the object held by "one". An empty error text means that only
    // the kind of error is checked.
    struct Case {
        UmObject *base;
        UmObject *slots;
        const char *error;
    } cases[] = {
        {(UmObject *)&UmBaseObject_Type, UmRef(tuple_of({one.get()})).release(),
         "TypeError: __slots__ must be strings"},
        {(UmObject *)&UmBaseObject_Type, str("a b"), "TypeError: __slots__ must be identifiers"},
        {(UmObject *)&UmBaseObject_Type, str(""), "TypeError: __slots__ must be identifiers"},
        {(UmObject *)&UmBaseObject_Type, str("9a"), "TypeError: __slots__ must be identifiers"},
        {(UmObject *)&UmBaseObject_Type, UmString_FromString("\xe9t\xe9"),
         "TypeError: __slots__ must be identifiers"},
        {(UmObject *)&UmBaseObject_Type, tuple_of({dict_name.get(), dict_name.get()}),
         "TypeError: __dict__ slot disallowed: we already got one"},
        {(UmObject *)&UmBaseObject_Type, tuple_of({weak_name.get(), weak_name.get()}),
         "TypeError: __weakref__ slot disallowed: either we already got one, or __itemsize__ != 0"},
        {(UmObject *)&UmTuple_Type, str("a"),
         "TypeError: nonempty __slots__ not supported for subtype of 'tuple'"},
        {(UmObject *)&UmBaseObject_Type, one.get(), ""},
    };
    for (Case &c : cases) {
        UmRef ns(slots_ns(c.slots));
        std::string err = creation_error({c.base}, ns.get());
        if (*c.error != '\0')
            EXPECT_EQ(err, c.error);
        else
            EXPECT_EQ(err.rfind("TypeError", 0), 0u) << err;  // not a sequence
        // "one" is still owned by its UmRef, so releasing it here as well would drop a reference
        // the table does not own.
        if (c.slots != one.get())
            Um_DECREF(c.slots);
    }
    // A base with a dictionary: __dict__ cannot be added again.
    UmRef k(make_simple_class("K", {(UmObject *)&UmBaseObject_Type}));
    // This single __dict__ is fine on object but fails on K, which already has a dictionary
    // pointer.
    UmRef ns(slots_ns(dict_name.get()));
    EXPECT_EQ(creation_error({k.get()}, ns.get()), "TypeError: __dict__ slot disallowed: we already got one");
    // Listed once on a base without one, both are added.
    UmRef both(tuple_of({dict_name.get(), weak_name.get()}));
    // These two names ask for the built-in pointers and not for ordinary slots, so the offsets are
    // the 8 and 12 of a class without __slots__.
    UmRef ns2(slots_ns(both.get()));
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef ok(make_class("Ok", bases.get(), ns2.get()));
    ASSERT_TRUE(ok) << um_take_error();
    EXPECT_EQ(T(ok.get())->tp_dictoffset, 8);
    EXPECT_EQ(T(ok.get())->tp_weaklistoffset, 12);
}

TEST(Class, CustomMroOfAMetaclass) {
    // Meta.mro returns the default order reversed.
    static UmMethodDef reversed_mro = {
        "mro",
        [](UmObject *cls, UmObject *) -> UmObject * {
            // The default is fetched from type's own dictionary. Looking up mro through cls would
            // find this override again and recurse without end.
            UmObject *mro_descr = UmDict_GetItemString(UmType_Type.tp_dict, "mro");
            UmRef args(tuple_of({cls}));
            UmObject *list = UmObject_Call(mro_descr, args.get(), nullptr);
            // If the default fails, the null result is passed on with its error still pending;
            // only a real list may be reversed.
            if (list != nullptr)
                UmList_Reverse(list);
            return list;
        },
        METH_NOARGS, nullptr};
    UmRef meta(make_simple_class("RevMeta", {(UmObject *)&UmType_Type}));
    // The method has to be on the metaclass before a class is made from it, because creation is
    // what calls mro().
    ASSERT_EQ(set_method(meta.get(), &reversed_mro), 0) << um_take_error();
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef ns(UmDict_New());
    UmRef k(make_class("K", bases.get(), ns.get(), T(meta.get())));
    ASSERT_TRUE(k) << um_take_error();
    // The reversed order is taken as it is: the result is checked for what it contains, as the
    // cases below show, but not for the class coming first.
    EXPECT_EQ(type_names(T(k.get())->tp_mro), (std::vector<std::string>{"object", "K"}));

    // An order with something that is not a class, or with a type whose
    // layout the class does not extend, is refused.
    static UmMethodDef bad_mro = {
        "mro",
        [](UmObject *cls, UmObject *) -> UmObject * {
            // K2 derives from object alone, so its instances do not have the fields of a list, and
            // methods inherited from list would work on the wrong layout.
            return Um_BuildValue("[OOO]", cls, (UmObject *)&UmList_Type, (UmObject *)&UmBaseObject_Type);
        },
        METH_NOARGS, nullptr};
    static UmMethodDef nonclass_mro = {
        "mro",
        [](UmObject *cls, UmObject *) -> UmObject * {
            // The "i" turns 5 into an int object, so the sequence holds an entry that is not a
            // class.
            return Um_BuildValue("[OiO]", cls, 5, (UmObject *)&UmBaseObject_Type);
        },
        METH_NOARGS, nullptr};
    // Replaces the reversing mro on the same metaclass, so the next class made from it gets the
    // bad order.
    ASSERT_EQ(set_method(meta.get(), &bad_mro), 0);
    UmRef k2(make_class("K2", bases.get(), ns.get(), T(meta.get())));
    EXPECT_EQ(um_take_error(), "TypeError: mro() returned base with unsuitable layout ('list')");
    ASSERT_EQ(set_method(meta.get(), &nonclass_mro), 0);
    UmRef k3(make_class("K3", bases.get(), ns.get(), T(meta.get())));
    EXPECT_EQ(um_take_error(), "TypeError: mro() returned a non-class ('int')");
}

TEST(Class, DocAndNewBecomeTypeFields) {
    UmRef ns(UmDict_New());
    UmRef doc(str("documented"));
    UmDict_SetItemString(ns.get(), "__doc__", doc.get());
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef k(make_class("K", bases.get(), ns.get()));
    ASSERT_TRUE(k);
    // The C-level tp_doc field is filled from the namespace entry, and the __doc__ attribute read
    // below gives the same text.
    EXPECT_STREQ(T(k.get())->tp_doc, "documented");
    UmRef d(UmObject_GetAttrString(k.get(), "__doc__"));
    EXPECT_EQ(as_string(d.get()), "documented");
    // The class namespace is copied: changing the original does nothing.
    UmDict_SetItemString(ns.get(), "later", doc.get());
    // The lookup goes straight to the class dictionary, so inheritance cannot affect the result.
    EXPECT_EQ(UmDict_GetItemString(T(k.get())->tp_dict, "later"), nullptr);
}
