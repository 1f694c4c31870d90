// Numeric operators of instances with their own coercion, in-place and
// three-operand forms, the coercion slot, and both kinds of comparison.
#include "classic_helpers.h"

namespace {

TEST(ClassicNumeric, ReflectedMethodForAnIntOnTheLeft) {
    UmRef k(class_with("R", {"__radd__"}));
    UmRef inst(call0(k.get()));
    UmRef answer(UmString_FromString("radd"));
    set_result(inst.get(), answer.get());
    UmRef one(UmInt_FromLong(1));
    UmRef r(UmNumber_Add(one.get(), inst.get()));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(r.get(), answer.get());
    EXPECT_EQ(got(inst.get()), "(1,)");

    // Neither side implements subtraction.
    EXPECT_FALSE(UmNumber_Subtract(one.get(), inst.get()));
    EXPECT_EQ(um_take_error(), "TypeError: unsupported operand type(s) for -: 'int' and 'instance'");
}

TEST(ClassicNumeric, CoercionBeforeTheOperator) {
    // __coerce__ returning the plain ints 1 and 2: every addition with the
    // instance on the left is re-applied to them.
    UmRef k(class_with("C", {"__coerce__", "__add__"}));
    UmRef inst(call0(k.get()));
    UmRef one(UmInt_FromLong(1)), two(UmInt_FromLong(2)), ten(UmInt_FromLong(10));
    UmRef pair(tuple_of({one.get(), two.get()}));
    set_result(inst.get(), pair.get());
    UmRef r(UmNumber_Add(inst.get(), ten.get()));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(um_repr(r.get()), "3");
    // In-place without __iadd__ falls back the same way.
    UmRef ri(UmNumber_InPlaceAdd(inst.get(), ten.get()));
    EXPECT_EQ(um_repr(ri.get()), "3");
    // Swapped: the re-applied operation keeps the written order, so
    // 10 - inst with coercion (1, 2) computes 2 - 1.
    UmRef rs(UmNumber_Subtract(ten.get(), inst.get()));
    ASSERT_TRUE(rs) << um_take_error();
    EXPECT_EQ(um_repr(rs.get()), "1");

    UmRef list(UmList_New(0));
    set_result(inst.get(), list.get());
    EXPECT_FALSE(UmNumber_Add(inst.get(), ten.get()));
    EXPECT_EQ(um_take_error(), "TypeError: coercion should return None or 2-tuple");

    // __coerce__ returning the instance itself and the other operand: the
    // left method runs with the coerced operand.
    UmRef self_pair(tuple_of({inst.get(), ten.get()}));
    set_result(inst.get(), self_pair.get());
    UmRef r2(UmNumber_Add(inst.get(), ten.get()));
    ASSERT_TRUE(r2) << um_take_error();
    EXPECT_EQ(got(inst.get()), "(10,)");  // __add__ saw the coerced 10
}

TEST(ClassicNumeric, CoercionSlot) {
    UmRef k(class_with("C", {"__coerce__"}));
    UmRef inst(call0(k.get()));
    UmRef one(UmInt_FromLong(1)), two(UmInt_FromLong(2));
    UmRef pair(tuple_of({one.get(), two.get()}));
    set_result(inst.get(), pair.get());
    UmObject *v = inst.get(), *w = two.get();
    ASSERT_EQ(UmInstance_Type.tp_as_number->nb_coerce(&v, &w), 0);
    EXPECT_EQ(v, one.get());
    EXPECT_EQ(w, two.get());
    Um_DECREF(v);
    Um_DECREF(w);
    set_result(inst.get(), Um_None);
    v = inst.get();
    w = two.get();
    EXPECT_EQ(UmInstance_Type.tp_as_number->nb_coerce(&v, &w), 1);
    UmRef plain(new_class("P"));
    UmRef p(call0(plain.get()));
    v = p.get();
    EXPECT_EQ(UmInstance_Type.tp_as_number->nb_coerce(&v, &w), 1);
    EXPECT_FALSE(UmErr_Occurred());
}

TEST(ClassicNumeric, PowerForms) {
    UmRef k(class_with("P", {"__pow__"}));
    UmRef inst(call0(k.get()));
    UmRef two(UmInt_FromLong(2)), three(UmInt_FromLong(3));
    UmRef r(UmNumber_Power(inst.get(), two.get(), three.get()));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(got(inst.get()), "(2, 3)");
    UmRef r2(UmNumber_Power(inst.get(), two.get(), Um_None));
    EXPECT_EQ(got(inst.get()), "(2,)");
    // In-place three-operand power without __ipow__ falls back to __pow__.
    UmRef r3(UmNumber_InPlacePower(inst.get(), three.get(), two.get()));
    EXPECT_EQ(got(inst.get()), "(3, 2)");

    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    EXPECT_FALSE(UmNumber_Power(p.get(), two.get(), three.get()));
    EXPECT_EQ(um_take_error(), "AttributeError: Plain instance has no attribute '__pow__'");
}

TEST(ClassicNumeric, UnaryMethodsReportTheMissingAttribute) {
    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get()));
    EXPECT_FALSE(UmNumber_Negative(p.get()));
    EXPECT_EQ(um_take_error(), "AttributeError: Plain instance has no attribute '__neg__'");
    EXPECT_FALSE(UmNumber_Invert(p.get()));
    EXPECT_EQ(um_take_error(), "AttributeError: Plain instance has no attribute '__invert__'");

    UmRef k(class_with("N", {"__neg__", "__int__"}));
    UmRef inst(call0(k.get()));
    UmRef seven(UmInt_FromLong(7));
    set_result(inst.get(), seven.get());
    UmRef n(UmNumber_Negative(inst.get()));
    EXPECT_EQ(n.get(), seven.get());
    UmRef i(UmNumber_Int(inst.get()));
    EXPECT_EQ(i.get(), seven.get());
}

TEST(ClassicNumeric, ThreeWayComparison) {
    UmRef k(class_with("C", {"__cmp__"}));
    UmRef a(call0(k.get()));
    UmRef zero(UmInt_FromLong(0)), big(UmInt_FromLong(42)), text(UmString_FromString("x"));
    set_result(a.get(), big.get());
    EXPECT_EQ(UmObject_Compare(a.get(), zero.get()), 1);
    // Reflected: the answer is negated.
    EXPECT_EQ(UmObject_Compare(zero.get(), a.get()), -1);
    set_result(a.get(), text.get());
    UmObject_Compare(a.get(), zero.get());
    EXPECT_EQ(um_take_error(), "TypeError: comparison did not return an int");

    // NotImplemented lets the other operand's __cmp__ decide.
    UmRef b(call0(k.get()));
    set_result(a.get(), Um_NotImplemented);
    UmRef minus(UmInt_FromLong(-5));
    set_result(b.get(), minus.get());
    EXPECT_EQ(UmInstance_Type.tp_compare(a.get(), b.get()), 1);
    UmRef plain(new_class("Plain"));
    UmRef p(call0(plain.get())), q(call0(plain.get()));
    EXPECT_EQ(UmInstance_Type.tp_compare(p.get(), q.get()), 2);
}

TEST(ClassicNumeric, RichComparison) {
    // a < b where only b's class defines __gt__: b.__gt__(a) runs.
    UmRef left(new_class("Left"));
    UmRef right(class_with("Right", {"__gt__"}));
    UmRef a(call0(left.get())), b(call0(right.get()));
    UmRef yes(UmString_FromString("yes"));
    set_result(b.get(), yes.get());
    UmRef r(UmObject_RichCompare(a.get(), b.get(), Um_LT));
    ASSERT_TRUE(r) << um_take_error();
    EXPECT_EQ(r.get(), yes.get());
    UmRef got_args(UmObject_GetAttrString(b.get(), "got"));
    ASSERT_TRUE(got_args);
    EXPECT_EQ(UmTuple_GET_ITEM(got_args.get(), 0), a.get());

    // Without __eq__ (and without a hook) the slot answers NotImplemented
    // and leaves no error behind.
    UmRef n(UmInstance_Type.tp_richcompare(a.get(), a.get(), Um_EQ));
    EXPECT_EQ(n.get(), Um_NotImplemented);
    EXPECT_FALSE(UmErr_Occurred());
}

}  // namespace
