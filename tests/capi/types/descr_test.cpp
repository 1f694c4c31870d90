// Member access by type code, the descriptor types, method wrappers,
// property and dictproxy.
#include <math.h>

#include "types_support.h"
#include "structmember.h"

namespace {

// Instance layout with fields for the member type codes under test. The tests count on a new
// instance being zero-filled: text and the two object pointers start out null.
struct Rec {
    UmObject_HEAD
    short s;
    int i;
    long l;
    float f;
    double d;
    // Borrowed C string: the test points it at a literal, and rec_dealloc leaves it alone.
    const char *text;
    // Owned reference or null. It has the same C type as objex and differs in how null reads: None
    // here, AttributeError for objex.
    UmObject *obj;
    char c;
    signed char b;
    unsigned char ub;
    unsigned short us;
    unsigned int ui;
    unsigned long ul;
    // The characters are stored in the object itself, with room for seven and the terminating
    // zero.
    char inplace[8];
    UmObject *objex;
    int ro;
};

// The name must be a string literal, because "doc of " name joins two adjacent literals at compile
// time: M("i", ...) gets the doc "doc of i". The offset is taken from the named field of Rec.
#define M(name, code, field, flags) {name, code, UM_MEMBER_OFFSET(Rec, field), flags, "doc of " name}
// Table read both by type setup and by member(). The entry with a null name ends it and must stay
// last. "bad" carries a type code that reading has to refuse, and "ro" differs from "i" in its
// READONLY flag.
UmMemberDef rec_members[] = {
    M("s", T_SHORT, s, 0),
    M("i", T_INT, i, 0),
    M("l", T_LONG, l, 0),
    M("f", T_FLOAT, f, 0),
    M("d", T_DOUBLE, d, 0),
    M("text", T_STRING, text, 0),
    M("obj", T_OBJECT, obj, 0),
    M("c", T_CHAR, c, 0),
    M("b", T_BYTE, b, 0),
    M("ub", T_UBYTE, ub, 0),
    M("us", T_USHORT, us, 0),
    M("ui", T_UINT, ui, 0),
    M("ul", T_ULONG, ul, 0),
    M("inplace", T_STRING_INPLACE, inplace, 0),
    M("objex", T_OBJECT_EX, objex, 0),
    M("ro", T_INT, ro, READONLY),
    M("bad", 14, i, 0),
    {nullptr, 0, 0, 0, nullptr},
};
#undef M

// The two object fields may be null, hence the X forms. They are released before tp_free, since
// the fields are gone once the memory is returned.
void rec_dealloc(UmObject *self) {
    Rec *r = (Rec *)self;
    Um_XDECREF(r->obj);
    Um_XDECREF(r->objex);
    self->ob_type->tp_free(self);
}

UmObject *get_answer(UmObject *, void *) { return UmInt_FromLong(42); }
// Accepts any value and stores nothing; it only has to exist so that the attribute counts as
// writable.
int set_answer(UmObject *, UmObject *, void *) { return 0; }

// A null getter or setter is what makes an attribute write-only or read-only, and the null name
// ends the table.
UmGetSetDef rec_getset[] = {
    {"answer", get_answer, set_answer, "the answer", nullptr},
    {"readonly_attr", get_answer, nullptr, nullptr, nullptr},
    {"writeonly_attr", nullptr, set_answer, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Returning the type name of self lets the tests see which object the method was bound to.
UmObject *rec_meth(UmObject *self, UmObject *) { return UmString_FromFormat("%s", self->ob_type->tp_name); }
// Under METH_CLASS the first argument is the class and not an instance, so the cast to a type
// object holds.
UmObject *rec_classmeth(UmObject *cls, UmObject *) {
    return UmString_FromFormat("class %s", ((UmTypeObject *)cls)->tp_name);
}

UmMethodDef rec_methods[] = {
    {"meth", rec_meth, METH_NOARGS, "a method"},
    {"cmeth", rec_classmeth, METH_NOARGS | METH_CLASS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A static type shared by all the Descr tests. Its tp_dict, from which the tests take the
// descriptors, is filled by UmType_Ready from the three tables, so nothing may use it before SetUp
// has run.
UmTypeObject TRec = {
    .ob_refcnt = 1, .ob_type = &UmType_Type, .ob_size = 0,
    .tp_name = "descr.Rec", .tp_basicsize = sizeof(Rec),
    .tp_dealloc = rec_dealloc,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_methods = rec_methods, .tp_members = rec_members, .tp_getset = rec_getset,
    .tp_alloc = UmType_GenericAlloc, .tp_new = UmType_GenericNew,
};

// Returns null for a name that is not in the table. get() and set() pass the result on directly,
// so they must be given names from rec_members.
UmMemberDef *member(const char *name) {
    for (UmMemberDef *m = rec_members; m->name; m++)
        if (strcmp(m->name, name) == 0)
            return m;
    return nullptr;
}

class Descr : public ::testing::Test {
protected:
    // Runs before each test. The type must be ready before the instance is made, and readying the
    // same static type again in later tests must also return 0.
    void SetUp() override {
        ASSERT_EQ(UmType_Ready(&TRec), 0) << um_take_error();
        rec.reset(instantiate((UmObject *)&TRec));
        ASSERT_TRUE(rec) << um_take_error();
    }
    // Borrowed view of the instance for direct field access, valid as long as rec holds it.
    Rec *r() { return (Rec *)rec.get(); }
    // Reads a member through its table entry and returns the repr of the value, or the error text
    // when the read fails, so both outcomes compare as strings. The new reference is released
    // here.
    std::string get(const char *name) {
        UmObject *v = UmMember_GetOne((const char *)rec.get(), member(name));
        if (v == nullptr)
            return um_take_error();
        std::string s = um_repr(v);
        Um_DECREF(v);
        return s;
    }
    // Writes a member through its table entry. A null value asks for deletion. The caller keeps
    // its reference to value.
    std::string set(const char *name, UmObject *value) {
        if (UmMember_SetOne((char *)rec.get(), member(name), value) < 0)
            return um_take_error();
        return "ok";
    }
    UmRef rec;
};

}  // namespace

TEST_F(Descr, MemberReadByTypeCode) {
    // Fields are written directly in C, so only the conversion to objects is being tested. Most
    // values sit at an edge of their type, such as 255 for an unsigned char.
    r()->s = -3;
    r()->i = 70000;
    r()->f = 0.5f;
    r()->d = 2.25;
    r()->c = 'z';
    r()->b = -1;
    r()->ub = 255;
    r()->us = 65535;
    r()->ui = 0xFFFFFFFFu;
    r()->ul = 0xFFFFFFFFul;
    strcpy(r()->inplace, "abc");
    EXPECT_EQ(get("s"), "-3");
    EXPECT_EQ(get("i"), "70000");
    EXPECT_EQ(get("f"), "0.5");
    EXPECT_EQ(get("d"), "2.25");
    // A null C string reads as None rather than as an empty string.
    EXPECT_EQ(get("text"), "None");
    r()->text = "hello";
    EXPECT_EQ(get("text"), "'hello'");
    EXPECT_EQ(get("obj"), "None");
    EXPECT_EQ(get("c"), "'z'");
    EXPECT_EQ(get("b"), "-1");
    EXPECT_EQ(get("ub"), "255");
    EXPECT_EQ(get("us"), "65535");
    // With 32-bit longs the unsigned int goes through a signed value, so 0xFFFFFFFF comes out as
    // -1. The unsigned long of the same bits becomes a long object and keeps its value.
    EXPECT_EQ(get("ui"), "-1");
    EXPECT_EQ(get("ul"), "4294967295L");
    EXPECT_EQ(get("inplace"), "'abc'");
    // objex is still null, which this type code reports as a missing attribute, while obj read as
    // None above.
    EXPECT_EQ(get("objex"), "AttributeError: objex");
    EXPECT_EQ(get("bad"), "SystemError: bad memberdescr type");
}

TEST_F(Descr, MemberWriteByTypeCode) {
    UmRef big(UmInt_FromLong(70000)), half(UmFloat_FromDouble(2.5)), two(UmInt_FromLong(2));
    UmRef ab(str("ab")), a(str("a")), huge(UmLong_FromString("4294967296", nullptr, 10));
    UmRef small_long(UmLong_FromLong(7));
    EXPECT_EQ(set("s", big.get()), "ok");
    EXPECT_EQ(r()->s, 4464);  // the low 16 bits
    // Integer members refuse a float instead of cutting 2.5 to 2; the opposite direction, an int
    // into a double, is accepted below.
    EXPECT_EQ(set("i", half.get()), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(set("d", two.get()), "ok");
    EXPECT_EQ(r()->d, 2.0);
    EXPECT_EQ(set("f", half.get()), "ok");
    EXPECT_EQ(r()->f, 2.5f);
    // A char member takes a string of exactly one character.
    EXPECT_EQ(set("c", ab.get()), "TypeError: bad argument type for built-in operation");
    EXPECT_EQ(set("c", a.get()), "ok");
    EXPECT_EQ(r()->c, 'a');
    EXPECT_EQ(set("ub", big.get()), "ok");
    // 70000 is 273 * 256 + 112, so 112 is stored; like the short above, the value is cut without
    // an error.
    EXPECT_EQ(r()->ub, 70000 & 0xFF);
    EXPECT_EQ(set("ul", small_long.get()), "ok");
    EXPECT_EQ(r()->ul, 7ul);
    // 4294967296 is 2 to the power 32, one more than a 32-bit unsigned long can hold. Here the
    // write fails instead of cutting the value.
    EXPECT_EQ(set("ul", huge.get()).rfind("OverflowError", 0), 0u);
    EXPECT_EQ(set("ro", two.get()), "TypeError: readonly attribute");
    // The table sets no READONLY flag for text; the type code itself refuses the write, as the
    // field only borrows its string.
    EXPECT_EQ(set("text", a.get()), "TypeError: readonly attribute");
    // In-place strings cannot be written either, but they fail with a different error from text.
    EXPECT_EQ(set("inplace", a.get()), "SystemError: bad memberdescr type for inplace");
    // A number has no empty state to go back to, so deletion is refused. Object members do allow
    // it.
    EXPECT_EQ(set("i", nullptr), "TypeError: can't delete numeric/char attribute");
}

TEST_F(Descr, ObjectMembersOwnTheirValues) {
    UmObject *v = UmList_New(0);
    // The count is compared with this starting value, so the test does not rely on the absolute
    // number.
    int before = v->ob_refcnt;
    EXPECT_EQ(set("obj", v), "ok");
    // The member holds a reference of its own, and the caller still owns the one it passed in.
    EXPECT_EQ(v->ob_refcnt, before + 1);
    EXPECT_EQ(set("objex", v), "ok");
    EXPECT_EQ(get("objex"), "[]");
    // Deleting stores null and drops the member's reference.
    EXPECT_EQ(set("obj", nullptr), "ok");
    EXPECT_EQ(r()->obj, nullptr);
    EXPECT_EQ(set("objex", nullptr), "ok");
    // Both members have given up their references, which leaves only the one the test releases
    // below.
    EXPECT_EQ(v->ob_refcnt, before);
    Um_DECREF(v);
}

TEST(Member, OldTableByName) {
    // No type is set up for this struct: the old functions work on raw memory through the offsets
    // alone, so a zeroed local is enough.
    struct Old {
        UmObject_HEAD
        int x;
        int y;
    } rec = {};
    // y is listed before x, so the sorted result ['x', 'y'] can be told from plain table order.
    UmOldMemberDef list[] = {
        {"y", T_INT, UM_MEMBER_OFFSET(Old, y), 0},
        {"x", T_INT, UM_MEMBER_OFFSET(Old, x), 0},
        {nullptr, 0, 0, 0},
    };
    // "__members__" is a special name that returns the list of member names instead of looking up
    // a field.
    UmRef names(UmMember_Get((const char *)&rec, list, "__members__"));
    ASSERT_TRUE(names) << um_take_error();
    EXPECT_EQ(um_repr(names.get()), "['x', 'y']");
    UmRef five(UmInt_FromLong(5));
    EXPECT_EQ(UmMember_Set((char *)&rec, list, "y", five.get()), 0);
    UmRef y(UmMember_Get((const char *)&rec, list, "y"));
    EXPECT_EQ(um_repr(y.get()), "5");
    // An unknown name raises AttributeError carrying that name, for reading and for writing alike.
    EXPECT_FALSE(UmRef(UmMember_Get((const char *)&rec, list, "z")));
    EXPECT_EQ(um_take_error(), "AttributeError: z");
    EXPECT_EQ(UmMember_Set((char *)&rec, list, "z", five.get()), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: z");
}

TEST_F(Descr, DescriptorReprsAndDocs) {
    UmObject *dict = TRec.tp_dict;
    // Taking the entry from the type's dictionary gives the raw descriptor; reading the attribute
    // through an instance would bind it first.
    EXPECT_EQ(um_repr(UmDict_GetItemString(dict, "meth")), "<method 'meth' of 'descr.Rec' objects>");
    EXPECT_EQ(um_repr(UmDict_GetItemString(dict, "cmeth")), "<method 'cmeth' of 'descr.Rec' objects>");
    EXPECT_EQ(um_repr(UmDict_GetItemString(dict, "i")), "<member 'i' of 'descr.Rec' objects>");
    EXPECT_EQ(um_repr(UmDict_GetItemString(dict, "answer")),
              "<attribute 'answer' of 'descr.Rec' objects>");
    EXPECT_EQ(um_repr(UmDict_GetItemString(UmBaseObject_Type.tp_dict, "__repr__")),
              "<slot wrapper '__repr__' of 'object' objects>");
    UmRef d1(UmObject_GetAttrString(UmDict_GetItemString(dict, "i"), "__doc__"));
    EXPECT_EQ(as_string(d1.get()), "doc of i");
    // cmeth has a null doc in its table, which reads as None.
    UmRef d2(UmObject_GetAttrString(UmDict_GetItemString(dict, "cmeth"), "__doc__"));
    EXPECT_EQ(d2.get(), Um_None);
    UmRef owner(UmObject_GetAttrString(UmDict_GetItemString(dict, "meth"), "__objclass__"));
    EXPECT_EQ(owner.get(), (UmObject *)&TRec);
    UmRef wdoc(UmObject_GetAttrString(UmDict_GetItemString(UmBaseObject_Type.tp_dict, "__repr__"),
                                      "__doc__"));
    EXPECT_EQ(as_string(wdoc.get()), "x.__repr__() <==> repr(x)");
}

TEST_F(Descr, GetWithAndWithoutInstance) {
    UmObject *dict = TRec.tp_dict;
    // The three names cover a method, a member and a getset attribute, which share the same
    // binding rules and the same error text.
    for (const char *name : {"meth", "i", "answer"}) {
        UmObject *d = UmDict_GetItemString(dict, name);
        // No instance: the descriptor itself.
        UmRef self(d->ob_type->tp_descr_get(d, nullptr, (UmObject *)&TRec));
        EXPECT_EQ(self.get(), d) << name;
        // None is an ordinary object of the wrong type.
        UmRef bad(d->ob_type->tp_descr_get(d, Um_None, (UmObject *)&UmNone_Type));
        EXPECT_FALSE(bad);
        EXPECT_EQ(um_take_error(), std::string("TypeError: descriptor '") + name +
                                       "' for 'descr.Rec' objects doesn't apply to 'NoneType' object");
    }
    UmRef bound(UmObject_GetAttrString(rec.get(), "meth"));
    ASSERT_TRUE(bound);
    // Binding a method from the table gives a built-in function object with the instance as self,
    // so it can be called without arguments.
    EXPECT_EQ(bound->ob_type, &UmCFunction_Type);
    UmRef res(UmObject_CallObject(bound.get(), nullptr));
    EXPECT_EQ(as_string(res.get()), "descr.Rec");
    UmRef answer(UmObject_GetAttrString(rec.get(), "answer"));
    EXPECT_EQ(um_repr(answer.get()), "42");

    // The descriptor is found, but its getter is null, so the error is a TypeError about reading
    // and not an AttributeError.
    UmRef w(UmObject_GetAttrString(rec.get(), "writeonly_attr"));
    EXPECT_FALSE(w);
    EXPECT_EQ(um_take_error(), "TypeError: attribute 'writeonly_attr' of 'descr.Rec' objects is not readable");
    UmRef one(UmInt_FromLong(1));
    EXPECT_EQ(UmObject_SetAttrString(rec.get(), "readonly_attr", one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: attribute 'readonly_attr' of 'descr.Rec' objects is not writable");
    // Ordinary attribute assignment reaches the member descriptor, which writes into the C field;
    // the next line reads that field directly.
    EXPECT_EQ(UmObject_SetAttrString(rec.get(), "i", one.get()), 0);
    EXPECT_EQ(r()->i, 1);
}

TEST_F(Descr, ClassMethodDescriptor) {
    UmObject *d = UmDict_GetItemString(TRec.tp_dict, "cmeth");
    ASSERT_EQ(d->ob_type, &UmClassMethodDescr_Type);
    // With both instance and type null there is no class to bind.
    UmRef none(d->ob_type->tp_descr_get(d, nullptr, nullptr));
    EXPECT_FALSE(none);
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'cmeth' for type 'descr.Rec' needs either an object or a type");
    UmRef one(UmInt_FromLong(1));
    // The third argument has to be a type, so the int object 1 is refused before any subclass
    // check.
    UmRef notype(d->ob_type->tp_descr_get(d, nullptr, one.get()));
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'cmeth' for type 'descr.Rec' needs a type, not a 'int' as arg 2");
    // int is a type but not descr.Rec or a subclass of it, and rec_classmeth must not be handed an
    // unrelated class.
    UmRef wrongtype(d->ob_type->tp_descr_get(d, nullptr, (UmObject *)&UmInt_Type));
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'cmeth' for type 'descr.Rec' doesn't apply to type 'int'");
    // Through the class and through an instance the class is bound.
    UmRef viaclass(UmObject_CallMethod((UmObject *)&TRec, "cmeth", ""));
    EXPECT_EQ(as_string(viaclass.get()), "class descr.Rec");
    UmRef viainst(UmObject_CallMethod(rec.get(), "cmeth", ""));
    EXPECT_EQ(as_string(viainst.get()), "class descr.Rec");
    // Calling the descriptor itself binds its owner.
    UmRef direct(UmObject_CallObject(d, nullptr));
    // Without arguments the class is taken from the descriptor, where a normal method would ask
    // for an instance.
    EXPECT_EQ(as_string(direct.get()), "class descr.Rec");
}

TEST_F(Descr, UnboundCallChecksTheFirstArgument) {
    UmObject *d = UmDict_GetItemString(TRec.tp_dict, "meth");
    // The unbound method takes its self from the first argument, so an empty call has nothing to
    // work on.
    UmRef none(UmObject_CallObject(d, nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'meth' of 'descr.Rec' object needs an argument");
    UmRef args(tuple_of({Um_None}));
    UmRef wrong(UmObject_Call(d, args.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'meth' requires a 'descr.Rec' object but received a 'NoneType'");
    UmRef ok_args(tuple_of({rec.get()}));
    // The first argument becomes self once its type has been checked, which gives the same result
    // as the bound call.
    UmRef ok(UmObject_Call(d, ok_args.get(), nullptr));
    EXPECT_EQ(as_string(ok.get()), "descr.Rec");
}

TEST_F(Descr, SetRefusesObjectsOfAnotherLayout) {
    UmObject *d = UmDict_GetItemString(TRec.tp_dict, "i");
    UmRef one(UmInt_FromLong(1));
    UmRef lst(UmList_New(0));
    // Calls the slot directly, since attribute lookup on a list would not find this descriptor at
    // all.
    EXPECT_EQ(d->ob_type->tp_descr_set(d, lst.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'i' for 'descr.Rec' objects doesn't apply to 'list' object");

    // An object whose class merely claims to be descr.Rec through __class__
    // has another layout: writing the field into it is refused.
    UmRef ns(UmDict_New());
    // A property calls its getter with the instance as the single argument, which fits METH_O. The
    // function ignores it and names TRec as the class.
    static UmMethodDef claim = {"claim", [](UmObject *, UmObject *) -> UmObject * {
                                    // The caller receives an owned reference, so the static type's
                                    // count has to go up before it is returned.
                                    Um_INCREF(&TRec);
                                    return (UmObject *)&TRec;
                                }, METH_O, nullptr};
    UmRef getter(UmCFunction_New(&claim, nullptr));
    UmRef prop(UmObject_CallFunctionObjArgs((UmObject *)&UmProperty_Type, getter.get(), nullptr));
    ASSERT_TRUE(prop) << um_take_error();
    // The entry in the class namespace hides the normal __class__, so each Liar instance reports
    // descr.Rec.
    UmDict_SetItemString(ns.get(), "__class__", prop.get());
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef liar_cls(make_class("Liar", bases.get(), ns.get()));
    ASSERT_TRUE(liar_cls) << um_take_error();
    UmRef liar(instantiate(liar_cls.get()));
    // The instance check believes __class__ and answers yes. The descriptors therefore have to go
    // by the real type: writing at the offset of i would land outside Liar's own layout.
    EXPECT_EQ(UmObject_IsInstance(liar.get(), (UmObject *)&TRec), 1);
    EXPECT_EQ(d->ob_type->tp_descr_set(d, liar.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'i' for 'descr.Rec' objects doesn't apply to 'Liar' object");
    // The method descriptor must apply the same rule to its first argument, as rec_meth would
    // otherwise receive an object of another type.
    UmRef margs(tuple_of({liar.get()}));
    UmRef res(UmObject_Call(UmDict_GetItemString(TRec.tp_dict, "meth"), margs.get(), nullptr));
    EXPECT_FALSE(res);
    EXPECT_EQ(um_take_error(), "TypeError: descriptor 'meth' requires a 'descr.Rec' object but received a 'Liar'");
}

TEST(MethodWrapper, KeywordsAndCalls) {
    UmRef lst(UmList_New(0));
    UmRef len(UmObject_GetAttrString(lst.get(), "__len__"));
    ASSERT_TRUE(len) << um_take_error();
    // Built-in types expose their slots as wrappers; fetching one through an instance gives a
    // bound wrapper that remembers the list.
    EXPECT_EQ(len->ob_type, &UmMethodWrapper_Type);
    UmRef empty(UmTuple_New(0));
    UmRef kw(UmDict_New());
    // An empty keyword dictionary counts as no keywords; the call is refused only once an entry is
    // added below.
    UmRef r1(UmObject_Call(len.get(), empty.get(), kw.get()));
    EXPECT_EQ(um_repr(r1.get()), "0");
    UmDict_SetItemString(kw.get(), "x", Um_None);
    UmRef r2(UmObject_Call(len.get(), empty.get(), kw.get()));
    EXPECT_FALSE(r2);
    EXPECT_EQ(um_take_error(), "TypeError: wrapper __len__ doesn't take keyword arguments");
    UmRef name(UmObject_GetAttrString(len.get(), "__name__"));
    EXPECT_EQ(as_string(name.get()), "__len__");
    UmRef args(tuple_of({Um_None}));
    // The list is already bound, so None is one argument too many: __len__ takes none beyond self.
    UmRef r3(UmObject_Call(len.get(), args.get(), nullptr));
    EXPECT_EQ(um_take_error(), "TypeError: expected 0 arguments, got 1");
}

namespace {

int deleted_count;
// Owned reference to the last value given to prop_set, or null. It outlives the call, so the test
// that sets it has to clear it.
UmObject *last_set;

// The first parameter is the function's own self and is not used; METH_O passes the property's
// instance as the second.
UmObject *prop_get(UmObject *, UmObject *obj) { return UmString_FromFormat("got %s", obj->ob_type->tp_name); }
// The arguments are the pair (instance, value), so index 1 is the new value. The tuple only lends
// it, hence the extra reference before it is kept.
UmObject *prop_set(UmObject *, UmObject *args) {
    Um_XDECREF(last_set);
    last_set = UmTuple_GET_ITEM(args, 1);
    Um_INCREF(last_set);
    Um_RETURN_NONE;
}
// Called with the instance alone. Only the count is kept, which shows that deletion came here and
// not to the setter.
UmObject *prop_del(UmObject *, UmObject *) {
    deleted_count++;
    Um_RETURN_NONE;
}
// The setter needs METH_VARARGS because it gets two arguments, while the other two get one. The
// tests pick entries by index, so the order matters and no end marker is needed.
UmMethodDef prop_defs[] = {
    {"getter", prop_get, METH_O, nullptr},
    {"setter", prop_set, METH_VARARGS, nullptr},
    {"deleter", prop_del, METH_O, nullptr},
};

}  // namespace

TEST(Property, GetterSetterDeleterAndDoc) {
    UmRef fget(UmCFunction_New(&prop_defs[0], nullptr)), fset(UmCFunction_New(&prop_defs[1], nullptr)),
        fdel(UmCFunction_New(&prop_defs[2], nullptr)), doc(str("the x"));
    // The arguments are getter, setter, deleter and doc in that order, and the null pointer ends
    // the variable argument list.
    UmRef prop(UmObject_CallFunctionObjArgs((UmObject *)&UmProperty_Type, fget.get(), fset.get(),
                                            fdel.get(), doc.get(), nullptr));
    ASSERT_TRUE(prop) << um_take_error();
    UmRef pdoc(UmObject_GetAttrString(prop.get(), "__doc__"));
    EXPECT_EQ(as_string(pdoc.get()), "the x");
    UmRef pget(UmObject_GetAttrString(prop.get(), "fget"));
    EXPECT_EQ(pget.get(), fget.get());

    UmRef ns(UmDict_New());
    UmDict_SetItemString(ns.get(), "x", prop.get());
    UmRef bases(tuple_of({(UmObject *)&UmBaseObject_Type}));
    UmRef cls(make_class("P", bases.get(), ns.get()));
    ASSERT_TRUE(cls) << um_take_error();
    UmRef inst(instantiate(cls.get()));
    UmRef x(UmObject_GetAttrString(inst.get(), "x"));
    EXPECT_EQ(as_string(x.get()), "got P");
    UmRef five(UmInt_FromLong(5));
    // Assignment on the instance is caught by the property in the class, so the value goes to
    // prop_set and not into the instance dictionary.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "x", five.get()), 0) << um_take_error();
    EXPECT_EQ(last_set, five.get());
    // A null value means deletion and selects the deleter instead of the setter.
    EXPECT_EQ(UmObject_SetAttrString(inst.get(), "x", nullptr), 0) << um_take_error();
    EXPECT_EQ(deleted_count, 1);
    // Through the class, or with None as the instance: the property itself.
    UmRef viaclass(UmObject_GetAttrString(cls.get(), "x"));
    EXPECT_EQ(viaclass.get(), prop.get());
    UmRef vianone(UmProperty_Type.tp_descr_get(prop.get(), Um_None, cls.get()));
    EXPECT_EQ(vianone.get(), prop.get());
    // Drops the kept value and resets the pointer to null, so nothing is left over for a later
    // prop_set to release.
    Um_CLEAR(last_set);
}

TEST(Property, EmptyPropertyAndReinit) {
    UmRef prop(UmObject_CallObject((UmObject *)&UmProperty_Type, nullptr));
    ASSERT_TRUE(prop) << um_take_error();
    // Parts that were not given read as None rather than raising an error.
    for (const char *attr : {"fget", "fset", "fdel", "__doc__"}) {
        UmRef v(UmObject_GetAttrString(prop.get(), attr));
        EXPECT_EQ(v.get(), Um_None) << attr;
    }
    UmRef one(UmInt_FromLong(1));
    // The instance is an arbitrary int: with no getter, the read fails whatever the object is.
    UmRef got(UmProperty_Type.tp_descr_get(prop.get(), one.get(), nullptr));
    EXPECT_EQ(um_take_error(), "AttributeError: unreadable attribute");
    EXPECT_EQ(UmProperty_Type.tp_descr_set(prop.get(), one.get(), one.get()), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: can't set attribute");
    // The same slot handles setting and deleting, and the null value alone decides which of the
    // two messages appears.
    EXPECT_EQ(UmProperty_Type.tp_descr_set(prop.get(), one.get(), nullptr), -1);
    EXPECT_EQ(um_take_error(), "AttributeError: can't delete attribute");

    // Initialising again releases the functions given the first time.
    UmObject *f = UmCFunction_New(&prop_defs[0], nullptr);
    UmRef args(tuple_of({f}));
    ASSERT_EQ(UmProperty_Type.tp_init(prop.get(), args.get(), nullptr), 0);
    // Counted after the first init, so it includes the property's reference as well as those of
    // the test and of args, which both last beyond the check.
    int held = f->ob_refcnt;
    UmRef noargs(UmTuple_New(0));
    // Running init again without arguments replaces the getter with nothing. The count must drop
    // by exactly one, the reference the property held.
    ASSERT_EQ(UmProperty_Type.tp_init(prop.get(), noargs.get(), nullptr), 0);
    EXPECT_EQ(f->ob_refcnt, held - 1);
    Um_DECREF(f);
}

TEST(DictProxy, ReadOnlyViewOfATypeDict) {
    UmRef proxy(UmObject_GetAttrString((UmObject *)&UmInt_Type, "__dict__"));
    ASSERT_TRUE(proxy) << um_take_error();
    EXPECT_EQ(proxy->ob_type, &UmDictProxy_Type);
    UmObject *dict = UmInt_Type.tp_dict;
    EXPECT_EQ(UmObject_Size(proxy.get()), UmDict_Size(dict));
    UmRef key(str("__add__"));
    UmRef item(UmObject_GetItem(proxy.get(), key.get()));
    // The proxy hands out the very object stored in the type's dictionary, not a copy or a bound
    // version.
    EXPECT_EQ(item.get(), UmDict_GetItem(dict, key.get()));
    EXPECT_EQ(UmSequence_Contains(proxy.get(), key.get()), 1);
    // Comparison looks through the proxy at the dictionary behind it, so the two are equal
    // although their types differ.
    EXPECT_EQ(UmObject_RichCompareBool(proxy.get(), dict, Um_EQ), 1);
    // A missing key gives None through get(), as it would on a plain dictionary.
    UmRef missing(UmObject_CallMethod(proxy.get(), "get", "(s)", "no such key"));
    EXPECT_EQ(missing.get(), Um_None);
    UmRef has(UmObject_CallMethod(proxy.get(), "has_key", "(O)", key.get()));
    EXPECT_EQ(has.get(), Um_True);
    UmRef keys(UmObject_CallMethod(proxy.get(), "keys", ""));
    EXPECT_EQ(UmList_GET_SIZE(keys.get()), UmDict_Size(dict));
    // Writing through the proxy has to fail, so the dictionary of a built-in type cannot be
    // changed this way. Only the presence of an error is checked, not its text.
    EXPECT_EQ(UmObject_SetItem(proxy.get(), key.get(), Um_None), -1);
    EXPECT_NE(um_take_error(), "");
    UmRef s1(UmObject_Str(proxy.get())), s2(UmObject_Str(dict));
    EXPECT_EQ(as_string(s1.get()), as_string(s2.get()));
}
