// Special methods of instances: text, hashing, truth, length, items and
// slices, membership, iteration and calls, each with its fallback.
#include "classic_helpers.h"



namespace {

TEST(ClassicSpecial, DefaultRepr) {
    UmRef k(new_class("K"));
    UmRef inst(call0(k.get()));
    EXPECT_EQ(um_repr(inst.get()), "<?.K instance at " + addr(inst.get()) + ">");
    // Without __str__ or __repr__ both text forms give the same default.
    EXPECT_EQ(um_str(inst.get()), um_repr(inst.get()));
    UmRef mod(UmString_FromString("m"));
    // Set on the class after the instance was made, and still seen by it, because the module name
    // is looked up each time the text is built.
    set_attr(k.get(), "__module__", mod.get());
    EXPECT_EQ(um_repr(inst.get()), "<m.K instance at " + addr(inst.get()) + ">");
}

TEST(ClassicSpecial, ReprAndStrMethods) {
    UmRef k(class_with("K", {"__repr__"}));
    UmRef inst(call0(k.get()));
    UmRef text(UmString_FromString("custom"));
    // The methods made by class_with return whatever set_result last stored for the instance, so
    // one instance can play several cases in turn.
    set_result(inst.get(), text.get());
    EXPECT_EQ(um_repr(inst.get()), "custom");
    EXPECT_EQ(um_str(inst.get()), "custom");  // __str__ falls back to __repr__
}

UmObject *catch_all(UmObject *, UmObject *args) {
    // __getattr__ answering every name with a function returning 12.
    static UmMethodDef twelve = {"twelve", UmCFunction_CAST(+[](UmObject *, UmObject *) {
                                     return UmInt_FromLong(12);
                                 }),
                                 METH_NOARGS, nullptr};
    (void)args;
    return UmCFunction_NewEx(&twelve, nullptr, nullptr);
}

UmMethodDef catch_all_def = {"__getattr__", UmCFunction_CAST(catch_all), METH_VARARGS, nullptr};

TEST(ClassicSpecial, Hashing) {
    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    // With no __hash__, __eq__ or __cmp__, identity decides, so the hash comes from the address of
    // the instance.
    EXPECT_EQ(UmObject_Hash(p.get()), _Um_HashPointer(p.get()));

    UmRef eqonly(class_with("EqOnly", {"__eq__"}));
    UmRef e(call0(eqonly.get()));
    // A class that defines equality but no hash is refused, since an address hash could differ for
    // two equal instances. The same holds for __cmp__ below.
    EXPECT_EQ(UmObject_Hash(e.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: unhashable instance");
    UmRef cmponly(class_with("CmpOnly", {"__cmp__"}));
    UmRef c(call0(cmponly.get()));
    EXPECT_EQ(UmObject_Hash(c.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: unhashable instance");

    UmRef hashing(class_with("H", {"__hash__"}));
    UmRef h(call0(hashing.get()));
    UmRef minus1(UmInt_FromLong(-1)), big(UmInt_FromLong(123)), text(UmString_FromString("x"));
    set_result(h.get(), minus1.get());
    // A hash of -1 would signal an error, so a __hash__ that returns -1 is reported as -2.
    EXPECT_EQ(UmObject_Hash(h.get()), -2);
    set_result(h.get(), big.get());
    EXPECT_EQ(UmObject_Hash(h.get()), 123);
    set_result(h.get(), text.get());
    EXPECT_EQ(UmObject_Hash(h.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __hash__() should return an int");

    UmRef hooked(new_class("Hooked"));
    add_method(hooked.get(), &catch_all_def);
    UmRef ho(call0(hooked.get()));
    // The class has no __hash__ of its own, so the lookup ends in the __getattr__ hook. The
    // function it hands back is called and its 12 becomes the hash.
    EXPECT_EQ(UmObject_Hash(ho.get()), 12);
}

TEST(ClassicSpecial, TruthAndLength) {
    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    // An instance with neither __nonzero__ nor __len__ counts as true.
    EXPECT_EQ(UmObject_IsTrue(p.get()), 1);

    UmRef sized(class_with("Sized", {"__len__"}));
    UmRef s(call0(sized.get()));
    UmRef zero(UmInt_FromLong(0)), three(UmInt_FromLong(3)), minus(UmInt_FromLong(-1));
    UmRef text(UmString_FromString("x"));
    set_result(s.get(), zero.get());
    // Sized defines only __len__, so truth falls back to the length: 0 is false and 3 is true.
    EXPECT_EQ(UmObject_IsTrue(s.get()), 0);
    set_result(s.get(), three.get());
    EXPECT_EQ(UmObject_IsTrue(s.get()), 1);
    EXPECT_EQ(UmObject_Size(s.get()), 3);
    set_result(s.get(), minus.get());
    EXPECT_EQ(UmObject_IsTrue(s.get()), -1);
    // The truth test names __nonzero__ in its message even though __len__ gave the value. The size
    // query below rejects the same -1 with a message about __len__.
    EXPECT_EQ(um_take_error(), "ValueError: __nonzero__ should return >= 0");
    EXPECT_EQ(UmObject_Size(s.get()), -1);
    EXPECT_EQ(um_take_error(), "ValueError: __len__() should return >= 0");
    set_result(s.get(), text.get());
    EXPECT_EQ(UmObject_Size(s.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __len__() should return an int");
    EXPECT_EQ(UmObject_IsTrue(s.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: __nonzero__ should return an int");

    EXPECT_EQ(UmObject_Size(p.get()), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: Plain instance has no attribute '__len__'");
}

TEST(ClassicSpecial, ItemsAndSlices) {
    UmRef getter(class_with("G", {"__getitem__", "__delitem__"}));
    UmRef g(call0(getter.get()));
    UmRef key(UmString_FromString("k"));
    UmRef v(UmObject_GetItem(g.get(), key.get()));
    EXPECT_EQ(got(g.get()), "('k',)");
    // The C index is turned into an int object before it reaches __getitem__, which therefore sees
    // 4 as an ordinary key.
    UmRef item(UmSequence_GetItem(g.get(), 4));
    EXPECT_EQ(got(g.get()), "(4,)");
    // Only __getitem__: a slice goes to it as a slice object.
    UmRef sl(UmSequence_GetSlice(g.get(), 1, 2));
    ASSERT_TRUE(sl) << um_take_error();
    EXPECT_EQ(got(g.get()), "(slice(1, 2, None),)");
    // Deletion falls back in the same way: with no __delslice__, __delitem__ receives a slice
    // object built from 1 and 2.
    EXPECT_EQ(UmSequence_DelSlice(g.get(), 1, 2), 0);
    EXPECT_EQ(got(g.get()), "(slice(1, 2, None),)");

    UmRef slicer(class_with("S", {"__getslice__", "__setslice__", "__setitem__"}));
    UmRef s(call0(slicer.get()));
    UmRef sl2(UmSequence_GetSlice(s.get(), 1, 2));
    // When __getslice__ exists it is preferred and receives the two bounds as separate ints, not a
    // slice object.
    EXPECT_EQ(got(s.get()), "(1, 2)");
    EXPECT_EQ(UmSequence_SetSlice(s.get(), 0, 3, key.get()), 0);
    EXPECT_EQ(got(s.get()), "(0, 3, 'k')");
    // A single key is no slice, so this goes to __setitem__ with the key and the value, and
    // __setslice__ is left alone.
    EXPECT_EQ(UmObject_SetItem(s.get(), key.get(), key.get()), 0);
    EXPECT_EQ(got(s.get()), "('k', 'k')");

    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    EXPECT_FALSE(UmObject_GetItem(p.get(), key.get()));
    EXPECT_EQ(um_take_error(), "AttributeError: Plain instance has no attribute '__getitem__'");
}

TEST(ClassicSpecial, Membership) {
    UmRef cont(class_with("C", {"__contains__"}));
    UmRef c(call0(cont.get()));
    UmRef one(UmInt_FromLong(1));
    set_result(c.get(), one.get());
    EXPECT_EQ(UmSequence_Contains(c.get(), one.get()), 1);
    EXPECT_EQ(got(c.get()), "(1,)");
    set_result(c.get(), Um_None);
    // The result of __contains__ is judged by its truth, so None is a valid answer and means not
    // found.
    EXPECT_EQ(UmSequence_Contains(c.get(), one.get()), 0);

    // Without __contains__, the iteration search over __getitem__.
    UmRef seq(new_class("Seq"));
    static UmMethodDef getitem = {
        "__getitem__", UmCFunction_CAST(+[](UmObject *, UmObject *args) -> UmObject * {
            // Item 0 is the instance, put in front by the method call, so the index is item 1.
            long i = UmInt_AsLong(UmTuple_GET_ITEM(args, 1));
            // The sequence is 0, 10, 20. At index 3 the IndexError marks its end and is not passed
            // on as a failure.
            if (i >= 3) {
                UmErr_SetString(UmExc_IndexError, "done");
                return nullptr;
            }
            return UmInt_FromLong(i * 10);
        }),
        METH_VARARGS, nullptr};
    add_method(seq.get(), &getitem);
    UmRef s(call0(seq.get()));
    UmRef twenty(UmInt_FromLong(20)), five(UmInt_FromLong(5));
    EXPECT_EQ(UmSequence_Contains(s.get(), twenty.get()), 1);
    // The search for 5 passes all three items and then meets the IndexError, which must give 0 and
    // not -1.
    EXPECT_EQ(UmSequence_Contains(s.get(), five.get()), 0);
    UmRef it(UmObject_GetIter(s.get()));
    ASSERT_TRUE(it);
    UmRef list(UmSequence_List(it.get()));
    EXPECT_EQ(um_repr(list.get()), "[0, 10, 20]");
}

TEST(ClassicSpecial, Iteration) {
    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    EXPECT_FALSE(UmObject_GetIter(p.get()));
    EXPECT_EQ(um_take_error(), "TypeError: iteration over non-sequence");

    UmRef listiter(class_with("L", {"__iter__"}));
    UmRef l(call0(listiter.get()));
    UmRef list(UmList_New(0));
    // A list can be iterated but is not an iterator itself, so it is refused as the result of
    // __iter__.
    set_result(l.get(), list.get());
    EXPECT_FALSE(UmObject_GetIter(l.get()));
    EXPECT_EQ(um_take_error(), "TypeError: __iter__ returned non-iterator of type 'list'");

    // An instance that is its own iterator: next raises StopIteration after
    // two items.
    UmRef selfiter(new_class("SelfIter"));
    static UmMethodDef defs[] = {
        {"__iter__", UmCFunction_CAST(+[](UmObject *, UmObject *args) -> UmObject * {
             UmObject *self = SELF_OF(args);
             // The instance is only lent through args, so returning it needs a reference of its
             // own.
             Um_INCREF(self);
             return self;
         }),
         METH_VARARGS, nullptr},
        {"next", UmCFunction_CAST(+[](UmObject *, UmObject *args) -> UmObject * {
             // The count is shared by every instance and kept between calls. Calls one and two
             // return 1 and 2; the third sees 3, resets the count to 0 and stops, so a later
             // iteration would start afresh.
             static int n;
             if (++n > 2) {
                 n = 0;
                 UmErr_SetNone(UmExc_StopIteration);
                 return nullptr;
             }
             (void)args;
             return UmInt_FromLong(n);
         }),
         METH_VARARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    add_methods(selfiter.get(), defs);
    UmRef si(call0(selfiter.get()));
    UmRef items(UmSequence_List(si.get()));
    ASSERT_TRUE(items) << um_take_error();
    EXPECT_EQ(um_repr(items.get()), "[1, 2]");
    // The StopIteration that ended the list must have been consumed and not left pending.
    EXPECT_FALSE(UmErr_Occurred());

    UmRef noiter(class_with("NoNext", {"__iter__"}));
    UmRef nn(call0(noiter.get()));
    set_result(nn.get(), nn.get());
    // The slot is called directly, so __iter__ plays no part and only the missing next method is
    // tested.
    EXPECT_EQ(UmInstance_Type.tp_iternext(nn.get()), nullptr);
    EXPECT_EQ(um_take_error(), "TypeError: instance has no next() method");
}

UmObject *call_self_again(UmObject *, UmObject *args) {
    // Calls the same instance again without an end, so only the recursion limit can stop it. The
    // temporary empty tuple lives until the nested call has returned.
    return UmObject_Call(SELF_OF(args), UmRef(UmTuple_New(0)).get(), nullptr);
}

TEST(ClassicSpecial, Calls) {
    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    // Whether an instance can be called depends on its __call__ attribute, not on its type, which
    // is the same for both instances here.
    EXPECT_EQ(UmCallable_Check(p.get()), 0);
    EXPECT_FALSE(call0(p.get()));
    EXPECT_EQ(um_take_error(), "AttributeError: Plain instance has no __call__ method");

    UmRef callable(class_with("C", {"__call__"}));
    UmRef c(call0(callable.get()));
    EXPECT_EQ(UmCallable_Check(c.get()), 1);
    UmRef one(UmInt_FromLong(1));
    UmRef args(tuple_of({one.get()}));
    UmRef r(UmObject_Call(c.get(), args.get(), nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(got(c.get()), "(1,)");

    UmRef again(new_class("Again"));
    static UmMethodDef def = {"__call__", UmCFunction_CAST(call_self_again), METH_VARARGS,
                              nullptr};
    add_method(again.get(), &def);
    UmRef a(call0(again.get()));
    // Recorded before the runaway call. Each nested level must give back its count while the error
    // unwinds, or later calls would reach the limit too soon.
    int depth = UmThreadState_GET()->recursion_depth;
    EXPECT_FALSE(call0(a.get()));
    std::string err = um_take_error();
    EXPECT_EQ(err, "RuntimeError: maximum recursion depth exceeded in __call__");
    EXPECT_EQ(UmThreadState_GET()->recursion_depth, depth);
}

}  // namespace
