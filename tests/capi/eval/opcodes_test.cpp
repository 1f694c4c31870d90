// Instructions run from hand-assembled code: stack shuffles, constants and
// names, operators with their fast paths, containers, slices, comparisons,
// jumps, iteration and unpacking, printing, and the opcode numbers that are
// no instruction.
#include "eval_helpers.h"

using namespace evaltest;

namespace {

// Prints TOS followed by a newline.
Asm &print_top(Asm &a) { return a.op(PRINT_ITEM).op(PRINT_NEWLINE); }

// Pushes repr(TOS) in place of TOS and prints it.
Asm &print_repr(Asm &a) { return print_top(a.op(UNARY_CONVERT)); }

// PRINT_ITEM pops what it prints, so the output lists the stack from the top down and records the
// order that a shuffle left behind.
TEST(Opcodes, StackShuffles) {
    Asm a;
    // [1 2 3 4] ROT_FOUR -> [4 1 2 3]; printed from the top: 3 2 1 4.
    for (long i = 1; i <= 4; i++)
        a.op(LOAD_CONST, a.k(i));
    a.op(ROT_FOUR).op(NOP);
    for (int i = 0; i < 4; i++)
        a.op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    // [1 2 3] ROT_THREE -> [3 1 2]; [x y] ROT_TWO -> [y x].
    for (long i = 1; i <= 3; i++)
        a.op(LOAD_CONST, a.k(i));
    a.op(ROT_THREE);
    for (int i = 0; i < 3; i++)
        a.op(PRINT_ITEM);
    // [5 6] becomes [6 5], so 5 is printed before 6, after the 2 1 3 of ROT_THREE on the same
    // line.
    a.op(LOAD_CONST, a.k(5)).op(LOAD_CONST, a.k(6)).op(ROT_TWO).op(PRINT_ITEM).op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    // DUP_TOP, DUP_TOPX 2 and 3 keep the order of the copied entries.
    a.op(LOAD_CONST, a.k(7)).op(DUP_TOP).op(PRINT_ITEM).op(PRINT_ITEM);
    // [8 9] becomes [8 9 8 9] and prints 9 8 9 8. The instruction copies the entries as a group
    // and does not reverse them.
    a.op(LOAD_CONST, a.k(8)).op(LOAD_CONST, a.k(9)).op(DUP_TOPX, 2);
    for (int i = 0; i < 4; i++)
        a.op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(LOAD_CONST, a.k(3)).op(DUP_TOPX, 3);
    for (int i = 0; i < 6; i++)
        a.op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(0)).op(POP_TOP);
    a.op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "3 2 1 4\n2 1 3 5 6\n7 7 9 8 9 8 3 2 1 3 2 1\n");
}

TEST(OpcodesDeathTest, DupTopxWithABadCountIsFatal) {
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(DUP_TOPX, 4);
    // The message is matched as a regular expression, hence the backslashes before the parentheses
    // and the question mark.
    EXPECT_DEATH(run_module(a), "Fatal Umbrix error: invalid argument to DUP_TOPX \\(bytecode corruption\\?\\)");
}

TEST(Opcodes, UnaryOperators) {
    Asm a;
    a.op(LOAD_CONST, a.k(5)).op(UNARY_NEGATIVE).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(-5)).op(UNARY_POSITIVE).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(5)).op(UNARY_INVERT).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.ks("x")).op(UNARY_CONVERT).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(0)).op(UNARY_NOT).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.ks("x")).op(UNARY_NOT).op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    // The last instruction raises. run_module returns what was printed so far and then "!" with
    // the exception's type and message, a form that later tests use as well.
    a.op(LOAD_CONST, a.ks("s")).op(UNARY_NEGATIVE);
    EXPECT_EQ(run_module(a), "-5 -5 -6 'x' True False\n!TypeError: bad operand type for unary -");
}

// One row of the table below: v is pushed first and is the left operand, w the right one. The
// result is compared as a repr, so that the trailing L of a long shows.
struct BinaryCase {
    int opcode;
    long v, w;
    const char *repr;
};

// Division rounds down and the remainder takes the sign of the divisor: -7 / 2 gives -4, -7 % 3
// gives 2 and 7 % -3 gives -2. An int ends at 2147483647, so adding 1 there must give a long,
// while -65536 * 32768 is exactly -2147483648 and stays an int.
TEST(Opcodes, BinaryAndInPlaceOperators) {
    const BinaryCase cases[] = {
        {BINARY_POWER, 2, 10, "1024"},        {INPLACE_POWER, 3, 3, "27"},
        {BINARY_MULTIPLY, 6, 7, "42"},        {INPLACE_MULTIPLY, -6, 7, "-42"},
        {BINARY_DIVIDE, -7, 2, "-4"},         {INPLACE_DIVIDE, 7, 2, "3"},
        {BINARY_TRUE_DIVIDE, 7, 2, "3.5"},    {INPLACE_TRUE_DIVIDE, 1, 4, "0.25"},
        {BINARY_FLOOR_DIVIDE, -7, 2, "-4"},   {INPLACE_FLOOR_DIVIDE, 7, 2, "3"},
        {BINARY_MODULO, -7, 3, "2"},          {INPLACE_MODULO, 7, -3, "-2"},
        {BINARY_ADD, 40, 2, "42"},            {INPLACE_ADD, -40, -2, "-42"},
        {BINARY_SUBTRACT, 40, 2, "38"},       {INPLACE_SUBTRACT, 2, 40, "-38"},
        {BINARY_LSHIFT, 1, 4, "16"},          {INPLACE_LSHIFT, 3, 2, "12"},
        {BINARY_RSHIFT, -16, 2, "-4"},        {INPLACE_RSHIFT, 16, 2, "4"},
        {BINARY_AND, 12, 10, "8"},            {INPLACE_AND, 12, 6, "4"},
        {BINARY_XOR, 12, 10, "6"},            {INPLACE_XOR, 12, 6, "10"},
        {BINARY_OR, 12, 10, "14"},            {INPLACE_OR, 12, 3, "15"},
        // The int fast paths hand overflow to the general operation.
        {BINARY_ADD, 2147483647, 1, "2147483648L"},
        {INPLACE_ADD, -2147483647 - 1, -1, "-2147483649L"},
        {BINARY_SUBTRACT, -2147483647 - 1, 1, "-2147483649L"},
        {INPLACE_SUBTRACT, 2147483647, -1, "2147483648L"},
        {BINARY_SUBTRACT, 0, -2147483647 - 1, "2147483648L"},
        {BINARY_MULTIPLY, 65536, 65536, "4294967296L"},
        {INPLACE_MULTIPLY, -65536, 32768, "-2147483648"},
        {BINARY_FLOOR_DIVIDE, -2147483647 - 1, -1, "2147483648L"},
        {BINARY_DIVIDE, -2147483647 - 1, -1, "2147483648L"},
        {BINARY_MODULO, -2147483647 - 1, -1, "0L"},
        {INPLACE_FLOOR_DIVIDE, 7, -2, "-4"},
        {BINARY_MODULO, -7, -3, "-1"},
    };
    for (const BinaryCase &c : cases) {
        Asm a;
        a.op(LOAD_CONST, a.k(c.v)).op(LOAD_CONST, a.k(c.w)).op(c.opcode);
        print_repr(a);
        EXPECT_EQ(run_module(a), std::string(c.repr) + "\n") << _UmOpcode_Name(c.opcode) << " " << c.v;
    }
    for (int opcode : {BINARY_DIVIDE, BINARY_FLOOR_DIVIDE, BINARY_MODULO, INPLACE_MODULO}) {
        Asm a;
        a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(0)).op(opcode);
        EXPECT_EQ(run_module(a), "!ZeroDivisionError: integer division or modulo by zero");
    }

}

TEST(Opcodes, ClassicDivisionWarnsWhenAsked) {
    // The flag is global. It is set back before the expectations, so that no later test runs with
    // the warnings on.
    Um_DivisionWarningFlag = 1;
    Asm a;
    a.op(LOAD_CONST, a.k(7)).op(LOAD_CONST, a.k(2)).op(BINARY_DIVIDE).op(PRINT_ITEM).op(PRINT_NEWLINE);
    testing::internal::CaptureStderr();
    std::string out = run_module(a);
    std::string err = testing::internal::GetCapturedStderr();
    Um_DivisionWarningFlag = 0;
    EXPECT_EQ(out, "3\n");
    EXPECT_NE(err.find("classic int division"), std::string::npos) << err;
    // Floats warn only at the higher level.
    Um_DivisionWarningFlag = 2;
    Asm b;
    b.op(LOAD_CONST, b.ko(UmFloat_FromDouble(7.0))).op(LOAD_CONST, b.k(2)).op(BINARY_DIVIDE).op(PRINT_ITEM);
    b.op(PRINT_NEWLINE);
    testing::internal::CaptureStderr();
    out = run_module(b);
    err = testing::internal::GetCapturedStderr();
    Um_DivisionWarningFlag = 0;
    EXPECT_EQ(out, "3.5\n");
    EXPECT_NE(err.find("classic float division"), std::string::npos) << err;
}

TEST(Opcodes, DivisionFollowsTheNewDivisionOption) {
    // With this flag set the classic division instructions divide truly: 7 / 2 gives 3.5 and 1 / 2
    // gives 0.5, where the default gives 3 and 0.
    _Um_QnewFlag = 1;
    Asm a;
    a.op(LOAD_CONST, a.k(7)).op(LOAD_CONST, a.k(2)).op(BINARY_DIVIDE).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(INPLACE_DIVIDE).op(PRINT_ITEM).op(PRINT_NEWLINE);
    std::string out = run_module(a);
    // Reset at once, because the table of operators above expects classic division and the flag
    // outlives this test.
    _Um_QnewFlag = 0;
    EXPECT_EQ(out, "3.5 0.5\n");
}

TEST(Opcodes, AdditionFallsBackToTheGeneralProtocol) {
    Asm a;
    a.op(LOAD_CONST, a.ks("ab")).op(LOAD_CONST, a.ks("cd")).op(BINARY_ADD);
    print_repr(a);
    // A bool is not exactly an int: the general path runs.
    a.op(LOAD_CONST, a.ko(UmBool_FromLong(1))).op(LOAD_CONST, a.k(1)).op(BINARY_ADD);
    print_repr(a);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.ks("x")).op(BINARY_ADD);
    EXPECT_EQ(run_module(a), "'abcd'\n2\n!TypeError: unsupported operand type(s) for +: 'int' and 'str'");
}

TEST(Opcodes, SubscriptFastPathAndGeneralPath) {
    Asm a;
    // [10, 20, 30][i] for i = -1, 1, True; (7, 8)[-2]; {5: 'v'}[5]
    for (long i : {-1L, 1L}) {
        a.op(LOAD_CONST, a.k(10)).op(LOAD_CONST, a.k(20)).op(LOAD_CONST, a.k(30)).op(BUILD_LIST, 3);
        // Index -1 counts from the end, -1 + 3 = 2, and reads 30; index 1 reads 20.
        a.op(LOAD_CONST, a.k(i)).op(BINARY_SUBSCR).op(PRINT_ITEM);
    }
    a.op(LOAD_CONST, a.k(10)).op(LOAD_CONST, a.k(20)).op(LOAD_CONST, a.k(30)).op(BUILD_LIST, 3);
    // True is a bool and not an exact int, so it takes the general path, where it works as index
    // 1.
    a.op(LOAD_CONST, a.ko(UmBool_FromLong(1))).op(BINARY_SUBSCR).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(7)).op(LOAD_CONST, a.k(8)).op(BUILD_TUPLE, 2);
    a.op(LOAD_CONST, a.k(-2)).op(BINARY_SUBSCR).op(PRINT_ITEM);
    // STORE_SUBSCR wants value, container and key from the bottom up. DUP_TOP keeps a second
    // reference to the dictionary for the lookup, and ROT_TWO moves the value below the one that
    // the store consumes.
    a.op(BUILD_MAP, 0).op(DUP_TOP).op(LOAD_CONST, a.ks("v")).op(ROT_TWO).op(LOAD_CONST, a.k(5)).op(STORE_SUBSCR);
    a.op(LOAD_CONST, a.k(5)).op(BINARY_SUBSCR).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // Out of range by more than the length: the list's own error.
    a.op(LOAD_CONST, a.k(10)).op(LOAD_CONST, a.k(20)).op(LOAD_CONST, a.k(30)).op(BUILD_LIST, 3);
    // -4 + 3 is -1, still below zero after the adjustment, so the index is invalid and must not be
    // used to read an item.
    a.op(LOAD_CONST, a.k(-4)).op(BINARY_SUBSCR);
    EXPECT_EQ(run_module(a), "30 20 20 7 v\n!IndexError: list index out of range");
}

TEST(Opcodes, SubscriptStoreAndDelete) {
    Asm a;
    int l = a.n("l");
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(LOAD_CONST, a.k(3)).op(BUILD_LIST, 3).op(STORE_NAME, l);
    // l[0] = 9; del l[1]; print l; del l[5]
    a.op(LOAD_CONST, a.k(9)).op(LOAD_NAME, l).op(LOAD_CONST, a.k(0)).op(STORE_SUBSCR);
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(DELETE_SUBSCR);
    a.op(LOAD_NAME, l);
    print_top(a);
    // By now the list is [9, 3]: the store made it [9, 2, 3] and the delete removed the 2. Index 5
    // lies beyond it, and deleting reports an assignment error.
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(5)).op(DELETE_SUBSCR);
    EXPECT_EQ(run_module(a), "[9, 3]\n!IndexError: list assignment index out of range");
}

TEST(Opcodes, Slices) {
    Asm a;
    int l = a.n("l");
    // Emits code that binds l to a new [0, 1, 2, 3, 4, 5]. It is used twice because the stores and
    // deletes in between change the list in place.
    auto load_list = [&] {
        for (long i = 0; i < 6; i++)
            a.op(LOAD_CONST, a.k(i));
        a.op(BUILD_LIST, 6).op(STORE_NAME, l);
    };
    load_list();
    // l[:], l[2:], l[:2], l[1:-1], l[4:99999999999L]
    a.op(LOAD_NAME, l).op(SLICE_0).op(PRINT_ITEM);
    // The digit in the opcode tells which bounds are on the stack: 0 none, 1 the lower, 2 the
    // upper, 3 both with the upper on top.
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(2)).op(SLICE_1).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(2)).op(SLICE_2).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(-1)).op(SLICE_3).op(PRINT_ITEM);
    // The upper bound is a long too big for a 32-bit int. It is clipped to the length instead of
    // raising, which leaves [4, 5].
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(4)).op(LOAD_CONST, a.ko(UmLong_FromString("99999999999", nullptr, 10)));
    a.op(SLICE_3).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // l[::2] and l[5:0:-2] through slice objects.
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.knone()).op(LOAD_CONST, a.knone()).op(LOAD_CONST, a.k(2)).op(BUILD_SLICE, 3);
    a.op(BINARY_SUBSCR).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(3)).op(BUILD_SLICE, 2).op(BINARY_SUBSCR).op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    // l[1:3] = ['a']; l[:1] = []; del l[2:]; l[:] (store), del l[:1]
    a.op(LOAD_CONST, a.ks("a")).op(BUILD_LIST, 1).op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(3));
    // Below the bounds lies the list and below that the new value. Replacing items 1 and 2 by 'a'
    // turns the six items into [0, 'a', 3, 4, 5].
    a.op(STORE_SLICE_3).op(LOAD_NAME, l).op(PRINT_ITEM);
    a.op(BUILD_LIST, 0).op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(STORE_SLICE_2).op(LOAD_NAME, l).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(2)).op(DELETE_SLICE_1).op(LOAD_NAME, l).op(PRINT_ITEM);
    // The lower bound 9 is past the end of ['a', 3] and is clipped to 2, so the store appends 'z'.
    a.op(LOAD_CONST, a.ks("z")).op(BUILD_LIST, 1).op(LOAD_NAME, l).op(LOAD_CONST, a.k(9)).op(STORE_SLICE_1);
    a.op(LOAD_NAME, l).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.ks("q")).op(BUILD_LIST, 1).op(LOAD_NAME, l).op(STORE_SLICE_0).op(LOAD_NAME, l).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(DELETE_SLICE_0).op(LOAD_NAME, l).op(PRINT_ITEM);
    load_list();
    // Deleting l[1:5] leaves [0, 5], and deleting l[:1] after it leaves [5].
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(5)).op(DELETE_SLICE_3);
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.k(1)).op(DELETE_SLICE_2).op(LOAD_NAME, l).op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    // A bound that is no integer.
    a.op(LOAD_NAME, l).op(LOAD_CONST, a.ks("x")).op(SLICE_1);
    EXPECT_EQ(run_module(a),
              "[0, 1, 2, 3, 4, 5] [2, 3, 4, 5] [0, 1] [1, 2, 3, 4] [4, 5]\n"
              "[0, 2, 4] [1, 2]\n"
              "[0, 'a', 3, 4, 5] ['a', 3, 4, 5] ['a', 3] ['a', 3, 'z'] ['q'] [] [5]\n"
              "!TypeError: slice indices must be integers");
}

TEST(Opcodes, SliceOfAMappingGoesThroughASliceObject) {
    Asm a;
    // {slice(1, None): 'hit'}[1:]
    a.op(BUILD_MAP, 0).op(DUP_TOP).op(LOAD_CONST, a.ks("hit")).op(ROT_TWO);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.knone()).op(BUILD_SLICE, 2).op(STORE_SUBSCR);
    a.op(LOAD_CONST, a.k(1)).op(SLICE_1).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "!TypeError: unhashable type");
}

TEST(Opcodes, BuildingContainers) {
    Asm a;
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.ks("b")).op(BUILD_TUPLE, 2);
    print_repr(a);
    a.op(BUILD_TUPLE, 0);
    print_repr(a);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(BUILD_LIST, 2);
    // LIST_APPEND consumes both the value and the list reference, so DUP_TOP keeps one for the
    // print.
    a.op(DUP_TOP).op(LOAD_CONST, a.k(3)).op(LIST_APPEND);
    print_repr(a);
    a.op(BUILD_MAP, 0);
    print_repr(a);
    EXPECT_EQ(run_module(a), "(1, 'b')\n()\n[1, 2, 3]\n{}\n");
}

TEST(Opcodes, Comparisons) {
    Asm a;
    int l = a.n("l");
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(BUILD_LIST, 2).op(STORE_NAME, l);
    // Int fast path for < <= == != > >= is and is not, both senses.
    for (int cmp = 0; cmp <= 9; cmp++) {
        // Operators 6 and 7 are in and not in. They need a container on the right and are tested
        // further down.
        if (cmp == 6 || cmp == 7)
            continue;
        // Two results per operator: 1 with 2, then 2 with 2. For <= this prints True True, for ==
        // it prints False True.
        a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(COMPARE_OP, cmp).op(PRINT_ITEM);
        a.op(LOAD_CONST, a.k(2)).op(LOAD_CONST, a.k(2)).op(COMPARE_OP, cmp).op(PRINT_ITEM);
    }
    a.op(PRINT_NEWLINE);
    // The general path: strings, in and not in, is on other objects.
    a.op(LOAD_CONST, a.ks("a")).op(LOAD_CONST, a.ks("b")).op(COMPARE_OP, UM_CMP_LT).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(2)).op(LOAD_NAME, l).op(COMPARE_OP, UM_CMP_IN).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(3)).op(LOAD_NAME, l).op(COMPARE_OP, UM_CMP_IN).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.k(3)).op(LOAD_NAME, l).op(COMPARE_OP, UM_CMP_NOT_IN).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(LOAD_NAME, l).op(COMPARE_OP, UM_CMP_IS).op(PRINT_ITEM);
    a.op(LOAD_NAME, l).op(LOAD_NAME, l).op(COMPARE_OP, UM_CMP_IS_NOT).op(PRINT_ITEM);
    a.op(LOAD_CONST, a.ko(UmLong_FromLong(2))).op(LOAD_CONST, a.k(2)).op(COMPARE_OP, UM_CMP_EQ).op(PRINT_ITEM);
    // KeyError is derived from LookupError and matches it; against TypeError in the next
    // comparison it does not.
    a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_CONST, a.kb(UmExc_LookupError)).op(COMPARE_OP, UM_CMP_EXC_MATCH);
    a.op(PRINT_ITEM);
    a.op(LOAD_CONST, a.kb(UmExc_KeyError)).op(LOAD_CONST, a.kb(UmExc_TypeError)).op(COMPARE_OP, UM_CMP_EXC_MATCH);
    a.op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(COMPARE_OP, UM_CMP_IN);
    EXPECT_EQ(run_module(a),
              "True False True True False True True False False False False True False True True False\n"
              "True True False True True False True True False\n"
              "!TypeError: iterable argument required");
}

TEST(Opcodes, ConditionalJumpsTestTheValueAndLeaveIt) {
    Asm a;
    // For each value v: JUMP_IF_FALSE over a print of "T"; then JUMP_IF_TRUE.
    const int values[] = {a.ko(UmBool_FromLong(1)), a.ko(UmBool_FromLong(0)), a.k(0), a.k(7), a.ks(""),
                          a.knone()};
    int label = 0;
    for (int v : values) {
        // Labels belong to one Asm, so a running number keeps the names of the six rounds apart.
        std::string f = "f" + std::to_string(label), t = "t" + std::to_string(label);
        label++;
        // The jump tests the value without removing it, so the same entry serves JUMP_IF_TRUE next
        // and needs the POP_TOP at the end. For 7 the first jump is not taken and T is printed,
        // and the second one skips F.
        a.op(LOAD_CONST, v).jump(JUMP_IF_FALSE, f).op(LOAD_CONST, a.ks("T")).op(PRINT_ITEM).label(f);
        a.jump(JUMP_IF_TRUE, t).op(LOAD_CONST, a.ks("F")).op(PRINT_ITEM).label(t);
        a.op(POP_TOP);
    }
    a.op(PRINT_NEWLINE);
    // The jump passes over the first PRINT_ITEM. If both ran, the second would find an empty
    // stack.
    a.op(LOAD_CONST, a.ks("J")).jump(JUMP_FORWARD, "end").op(PRINT_ITEM).label("end").op(PRINT_ITEM);
    a.op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "T F F T F F\nJ\n");
}

TEST(Opcodes, ForLoopOverAList) {
    Asm a;
    int total = a.n("total"), x = a.n("x");
    a.op(LOAD_CONST, a.k(0)).op(STORE_NAME, total);
    a.jump(SETUP_LOOP, "done");
    for (long i = 1; i <= 4; i++)
        a.op(LOAD_CONST, a.k(i));
    a.op(BUILD_LIST, 4).op(GET_ITER);
    // FOR_ITER pushes the next item above the iterator. When there is none it removes the iterator
    // and jumps, so POP_BLOCK finds the stack as SETUP_LOOP saw it.
    a.label("top").jump(FOR_ITER, "exhausted").op(STORE_NAME, x);
    a.op(LOAD_NAME, total).op(LOAD_NAME, x).op(INPLACE_ADD).op(STORE_NAME, total);
    a.jump(JUMP_ABSOLUTE, "top");
    // Both labels lead to the code after the loop: exhaustion first has to pop the loop's block,
    // whereas a break has it popped already and lands on done.
    a.label("exhausted").op(POP_BLOCK).label("done");
    a.op(LOAD_NAME, total);
    print_top(a);
    a.op(LOAD_CONST, a.k(5)).op(GET_ITER);
    EXPECT_EQ(run_module(a), "10\n!TypeError: iteration over non-sequence");
}

TEST(Opcodes, Unpacking) {
    // push emits the code that puts the object on the stack, n is the count asked of
    // UNPACK_SEQUENCE, and out is what run_module must return.
    struct Case {
        std::function<void(Asm &)> push;
        int n;
        const char *out;
    } cases[] = {
        {[](Asm &a) { a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(BUILD_TUPLE, 2); }, 2, "1 2\n"},
        {[](Asm &a) { a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(BUILD_LIST, 2); }, 2, "1 2\n"},
        {[](Asm &a) { a.op(LOAD_CONST, a.ks("xyz")); }, 3, "x y z\n"},
        {[](Asm &a) { a.op(LOAD_CONST, a.k(1)).op(LOAD_CONST, a.k(2)).op(LOAD_CONST, a.k(3)).op(BUILD_LIST, 3); },
         2, "!ValueError: too many values to unpack"},
        {[](Asm &a) { a.op(LOAD_CONST, a.k(1)).op(BUILD_LIST, 1); }, 3,
         "!ValueError: need more than 1 value to unpack"},
        {[](Asm &a) { a.op(LOAD_CONST, a.ks("ab")); }, 3, "!ValueError: need more than 2 values to unpack"},
        {[](Asm &a) { a.op(BUILD_TUPLE, 0); }, 1, "!ValueError: need more than 0 values to unpack"},
        {[](Asm &a) { a.op(LOAD_CONST, a.k(5)); }, 2, "!TypeError: unpack non-sequence"},
    };
    for (const Case &c : cases) {
        Asm a;
        c.push(a);
        // The items are pushed in reverse so that the first is on top, as assignment to the
        // targets from left to right needs. The prints therefore show 1 before 2. When the counts
        // differ the instruction raises and no print is reached.
        a.op(UNPACK_SEQUENCE, c.n);
        for (int i = 0; i < c.n; i++)
            a.op(PRINT_ITEM);
        a.op(PRINT_NEWLINE);
        EXPECT_EQ(run_module(a), c.out);
    }
}

TEST(Opcodes, ModuleNamesResolveThroughLocalsGlobalsAndBuiltins) {
    UmRef g = new_globals();
    UmRef builtins(UmDict_New());
    UmRef bval = str("from builtins");
    UmDict_SetItemString(builtins.get(), "b", bval.get());
    // This replaces the interpreter's builtins for the frame, so b is the one name that can be
    // found there.
    UmDict_SetItemString(g.get(), "__builtins__", builtins.get());
    UmRef gval = str("from globals");
    UmDict_SetItemString(g.get(), "g", gval.get());

    // A class body runs with its own locals: names fall back to the globals
    // and then to the builtins.
    Asm body("C");
    body.flags = CO_NEWLOCALS;
    body.op(LOAD_CONST, body.ks("from locals")).op(STORE_NAME, body.n("l"));
    for (const char *name : {"l", "g", "b"})
        body.op(LOAD_NAME, body.n(name)).op(PRINT_ITEM);
    body.op(PRINT_NEWLINE);
    // l exists in the locals alone. Once it is deleted, the lookup passes through locals, globals
    // and builtins and ends in a NameError.
    body.op(DELETE_NAME, body.n("l"));
    body.op(LOAD_NAME, body.n("l"));
    body.op(LOAD_LOCALS).op(RETURN_VALUE);

    Asm a;
    // BUILD_CLASS takes the name, the tuple of bases and the dictionary, pushed in this order.
    // Calling the body yields the dictionary, but here the body raises and BUILD_CLASS is not
    // reached.
    a.op(LOAD_CONST, a.ks("C")).op(BUILD_TUPLE, 0);
    a.op(LOAD_CONST, a.ko(body.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    a.op(BUILD_CLASS);
    EXPECT_EQ(run_module(a, g.get()),
              "from locals from globals from builtins\n!NameError: name 'l' is not defined");

    Asm d;
    d.op(DELETE_NAME, d.n("nothing"));
    EXPECT_EQ(run_module(d), "!NameError: name 'nothing' is not defined");
}

TEST(Opcodes, GlobalNames) {
    UmRef g = new_globals();
    UmRef builtins(UmDict_New());
    UmRef bval = str("B");
    UmDict_SetItemString(builtins.get(), "b", bval.get());
    UmDict_SetItemString(g.get(), "__builtins__", builtins.get());

    Asm a;
    int x = a.n("x");
    a.op(LOAD_CONST, a.k(1)).op(STORE_GLOBAL, x).op(LOAD_GLOBAL, x).op(PRINT_ITEM);
    a.op(LOAD_GLOBAL, a.n("b")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.op(DELETE_GLOBAL, x).op(LOAD_GLOBAL, x);
    EXPECT_EQ(run_module(a, g.get()), "1 B\n!NameError: global name 'x' is not defined");
    EXPECT_EQ(UmDict_GetItemString(g.get(), "x"), nullptr);

    Asm d;
    d.op(DELETE_GLOBAL, d.n("nothing"));
    EXPECT_EQ(run_module(d), "!NameError: global name 'nothing' is not defined");
}

TEST(Opcodes, GlobalLookupWithoutACachedHash) {
    // A name that is no exact str (here a str subclass would need a class
    // statement; an unhashed constant is enough) takes the plain lookup.
    UmRef g = new_globals();
    UmRef v = str("value");
    UmDict_SetItemString(g.get(), "name", v.get());
    Asm a;
    a.op(LOAD_GLOBAL, a.n("name")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
    // The code object is built separately because the name inside it has to be changed before the
    // run.
    UmRef code = a.build();
    // Forget the cached hash of the name the code holds.
    ((UmStringObject *)UmTuple_GET_ITEM(((UmCodeObject *)code.get())->co_names, 0))->ob_shash = -1;
    CaptureStdout out;
    UmRef r = run(code.get(), g.get());
    EXPECT_TRUE(r);
    EXPECT_EQ(out.text(), "value\n");
}

TEST(Opcodes, NameInstructionsWithoutLocals) {
    // A frame of optimised code has no locals mapping.
    for (int opcode : {LOAD_NAME, STORE_NAME, DELETE_NAME}) {
        Asm f("f");
        f.flags = kFunctionFlags;
        if (opcode == STORE_NAME)
            f.op(LOAD_CONST, f.k(1));
        f.op(opcode, f.n("x")).op(LOAD_CONST, f.knone()).op(RETURN_VALUE);
        Asm a;
        // The instruction has to run inside a called function, since module code does have locals.
        a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
        const char *msg = opcode == LOAD_NAME    ? "!SystemError: no locals when loading 'x'"
                          : opcode == STORE_NAME ? "!SystemError: no locals found when storing 'x'"
                                                 : "!SystemError: no locals when deleting 'x'";
        EXPECT_EQ(run_module(a), msg);
    }
    Asm f("f");
    f.flags = kFunctionFlags;
    f.op(LOAD_LOCALS).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(a), "!SystemError: no locals");
}

TEST(Opcodes, FastLocals) {
    Asm f("f");
    f.flags = kFunctionFlags;
    int x = f.v("x");
    f.op(LOAD_CONST, f.k(3)).op(STORE_FAST, x).op(LOAD_FAST, x).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // DELETE_FAST empties the slot, so the load after it fails just like one before the first
    // assignment.
    f.op(DELETE_FAST, x).op(LOAD_FAST, x).op(RETURN_VALUE);
    Asm a;
    a.op(LOAD_CONST, a.ko(f.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(a), "3\n!UnboundLocalError: local variable 'x' referenced before assignment");

    Asm g("g");
    g.flags = kFunctionFlags;
    // Deleting is checked as well: a slot that was not bound gives the same error as a load.
    g.op(DELETE_FAST, g.v("y")).op(LOAD_CONST, g.knone()).op(RETURN_VALUE);
    Asm b;
    b.op(LOAD_CONST, b.ko(g.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    EXPECT_EQ(run_module(b), "!UnboundLocalError: local variable 'y' referenced before assignment");
}

TEST(Opcodes, AttributesOfAnInstance) {
    // class K: pass; k = K(); k.a = 1; print k.a; del k.a; k.a
    Asm body("K");
    body.flags = CO_NEWLOCALS;
    // An empty class body just returns its new locals dictionary, which becomes the namespace of
    // the class.
    body.op(LOAD_LOCALS).op(RETURN_VALUE);
    Asm a;
    int k = a.n("k"), attr = a.n("a");
    a.op(LOAD_CONST, a.ks("K")).op(BUILD_TUPLE, 0);
    a.op(LOAD_CONST, a.ko(body.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0).op(BUILD_CLASS);
    a.op(CALL_FUNCTION, 0).op(STORE_NAME, k);
    a.op(LOAD_CONST, a.k(1)).op(LOAD_NAME, k).op(STORE_ATTR, attr);
    a.op(LOAD_NAME, k).op(LOAD_ATTR, attr);
    print_top(a);
    a.op(LOAD_NAME, k).op(DELETE_ATTR, attr);
    a.op(LOAD_NAME, k).op(LOAD_ATTR, attr);
    EXPECT_EQ(run_module(a), "1\n!AttributeError: K instance has no attribute 'a'");
}

TEST(Opcodes, ClassWhoseBaseIsAModuleNamesTheMetaclassCall) {
    UmRef mod(UmModule_New("m"));
    Asm body("K");
    body.flags = CO_NEWLOCALS;
    body.op(LOAD_LOCALS).op(RETURN_VALUE);
    Asm a;
    // Without a __metaclass__ the type of the first base is called to make the class. Here that is
    // the module type, which cannot take a name, bases and a dictionary.
    a.op(LOAD_CONST, a.ks("K")).op(LOAD_CONST, a.kb(mod.get())).op(BUILD_TUPLE, 1);
    a.op(LOAD_CONST, a.ko(body.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0).op(BUILD_CLASS);
    std::string out = run_module(a);
    // rfind with position 0 tests for a prefix. What follows is the message of the failed call
    // itself and is left open.
    EXPECT_EQ(out.rfind("!TypeError: Error when calling the metaclass bases\n    ", 0), 0u) << out;
}

TEST(Opcodes, MetaclassFromTheMethodsAndFromTheGlobals) {
    // A metaclass that is a function returns what it was given.
    Asm meta("meta");
    meta.flags = kFunctionFlags;
    meta.argcount = 3;
    meta.v("name");
    meta.v("bases");
    meta.v("dict");
    // The arguments fill slots 0 to 2, so this returns the class name, and the "class" built is
    // just a string.
    meta.op(LOAD_FAST, 0).op(RETURN_VALUE);
    UmRef metacode = meta.build();

    Asm body("K");
    body.flags = CO_NEWLOCALS;
    // The body binds __metaclass__ in its own locals, where BUILD_CLASS looks before it turns to
    // the bases or the globals.
    body.op(LOAD_GLOBAL, body.n("meta")).op(STORE_NAME, body.n("__metaclass__"));
    body.op(LOAD_LOCALS).op(RETURN_VALUE);
    UmRef bodycode = body.build();

    Asm empty("E");
    empty.flags = CO_NEWLOCALS;
    empty.op(LOAD_LOCALS).op(RETURN_VALUE);

    Asm a;
    // ko is given a reference of its own, while metacode keeps the one it holds until the test
    // ends.
    a.op(LOAD_CONST, a.ko(UmRef::borrow(metacode.get()).release())).op(MAKE_FUNCTION, 0);
    // One reference goes to the name meta. The other stays at the bottom of the stack until it is
    // stored as the global __metaclass__ for the second class.
    a.op(DUP_TOP).op(STORE_NAME, a.n("meta"));
    a.op(LOAD_CONST, a.ks("K")).op(BUILD_TUPLE, 0);
    a.op(LOAD_CONST, a.ko(UmRef::borrow(bodycode.get()).release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    a.op(BUILD_CLASS).op(PRINT_ITEM);
    // From the globals when the class has no bases.
    a.op(STORE_NAME, a.n("__metaclass__"));
    // The body of E sets no __metaclass__ and there are no bases, so the search ends at the
    // module's globals and the result is "E".
    a.op(LOAD_CONST, a.ks("E")).op(BUILD_TUPLE, 0);
    a.op(LOAD_CONST, a.ko(empty.build().release())).op(MAKE_FUNCTION, 0).op(CALL_FUNCTION, 0);
    a.op(BUILD_CLASS).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "K E\n");
}

TEST(Opcodes, PrintAndSoftSpace) {
    Asm a;
    // print "a",; print "b"  ->  "a b\n"
    a.op(LOAD_CONST, a.ks("a")).op(PRINT_ITEM).op(LOAD_CONST, a.ks("b")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // print "x\n",; print "y"  ->  no blank after a newline
    a.op(LOAD_CONST, a.ks("x\n")).op(PRINT_ITEM).op(LOAD_CONST, a.ks("y")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // A trailing blank or an empty string still asks for the separator.
    a.op(LOAD_CONST, a.ks("p ")).op(PRINT_ITEM).op(LOAD_CONST, a.ks("")).op(PRINT_ITEM);
    // A separator is written in front of an item when the one before asked for it, so the line
    // does not end in a blank.
    a.op(LOAD_CONST, a.ks("q")).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // Unicode ending in white space; a number.
    a.op(LOAD_CONST, a.ko(UmUnicode_FromUnicode((const Um_UNICODE *)u"u\t", 2))).op(PRINT_ITEM);
    // The tab is white space other than a blank, so the 5 follows it directly.
    a.op(LOAD_CONST, a.k(5)).op(PRINT_ITEM).op(PRINT_NEWLINE);
    // print >>None, "n" goes to sys.stdout.
    a.op(LOAD_CONST, a.ks("n")).op(LOAD_CONST, a.knone()).op(PRINT_ITEM_TO);
    a.op(LOAD_CONST, a.knone()).op(PRINT_NEWLINE_TO);
    EXPECT_EQ(run_module(a), "a b\nx\ny\np   q\nu\t5\nn\n");
}

TEST(Opcodes, PrintToAStream) {
    FILE *fp = tmpfile();
    // The file object closes fp with fclose when it dies, so fp may be read below only while
    // stream is alive.
    UmRef stream(UmFile_FromFile(fp, (char *)"<s>", (char *)"w+", fclose));
    UmRef g = new_globals();
    UmDict_SetItemString(g.get(), "f", stream.get());
    Asm a;
    int f = a.n("f");
    // The stream lies on top of the item. The pending separator is kept with the stream, so the
    // second item gets its blank even though these are separate instructions.
    a.op(LOAD_CONST, a.ks("to")).op(LOAD_NAME, f).op(PRINT_ITEM_TO);
    a.op(LOAD_CONST, a.ks("stream")).op(LOAD_NAME, f).op(PRINT_ITEM_TO);
    a.op(LOAD_NAME, f).op(PRINT_NEWLINE_TO);
    a.op(LOAD_CONST, a.ks("s")).op(LOAD_CONST, a.k(5)).op(PRINT_ITEM_TO);
    EXPECT_EQ(run_module(a, g.get()), "!AttributeError: 'int' object has no attribute 'write'");
    fflush(fp);
    rewind(fp);
    char buf[64] = {0};
    size_t got = fread(buf, 1, sizeof buf - 1, fp);
    EXPECT_EQ(std::string(buf, got), "to stream\n");
}

TEST(Opcodes, PrintWithoutStdout) {
    UmObject *sysdict = UmThreadState_Get()->interp->sysdict;
    // Takes a reference before the entry is deleted; otherwise the deletion could free the stream.
    UmRef saved = UmRef::borrow(UmDict_GetItemString(sysdict, "stdout"));
    UmDict_DelItemString(sysdict, "stdout");
    for (int opcode : {PRINT_ITEM, PRINT_NEWLINE}) {
        Asm a;
        if (opcode == PRINT_ITEM)
            a.op(LOAD_CONST, a.k(1));
        a.op(opcode).op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
        UmRef code = a.build();
        EXPECT_EQ(run_status(code.get()), "RuntimeError: lost sys.stdout");
    }
    // Put back before the test ends, since later tests print through the same sys dictionary.
    UmDict_SetItemString(sysdict, "stdout", saved.get());
}

TEST(Opcodes, PrintExprCallsTheDisplayHook) {
    // The hook is a function that prints "hook" and its argument.
    Asm hook("hook");
    hook.flags = kFunctionFlags;
    hook.argcount = 1;
    hook.v("value");
    hook.op(LOAD_CONST, hook.ks("hook")).op(PRINT_ITEM).op(LOAD_FAST, 0).op(PRINT_ITEM).op(PRINT_NEWLINE);
    hook.op(LOAD_CONST, hook.knone()).op(RETURN_VALUE);
    UmRef hookcode = hook.build();
    UmRef g = new_globals();
    UmRef func(UmFunction_New(hookcode.get(), g.get()));
    UmObject *sysdict = UmThreadState_Get()->interp->sysdict;
    UmRef saved = UmRef::borrow(UmDict_GetItemString(sysdict, "displayhook"));
    UmDict_SetItemString(sysdict, "displayhook", func.get());
    Asm a;
    a.op(LOAD_CONST, a.k(42)).op(PRINT_EXPR);
    EXPECT_EQ(run_module(a), "hook 42\n");
    // PRINT_EXPR looks the hook up when it runs, so removing the entry affects the next run.
    UmDict_DelItemString(sysdict, "displayhook");
    Asm b;
    b.op(LOAD_CONST, b.k(42)).op(PRINT_EXPR);
    EXPECT_EQ(run_module(b), "!RuntimeError: lost sys.displayhook");
    // There may have been no hook to begin with, and then the entry stays deleted.
    if (saved)
        UmDict_SetItemString(sysdict, "displayhook", saved.get());
}

TEST(Opcodes, UnknownOpcodesAreReported) {
    for (int opcode : {0, 6, 54, 144, 255}) {
        Asm a;
        a.line(3).op(LOAD_CONST, a.k(1)).op(opcode);
        testing::internal::CaptureStderr();
        std::string out = run_module(a);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "!SystemError: unknown opcode");
        // The line and the number go to stderr, while the exception itself carries just a fixed
        // text.
        EXPECT_EQ(err, "XXX lineno: 3, opcode: " + std::to_string(opcode) + "\n");
    }
}

TEST(Opcodes, ExtendedArgumentsReach32Bits) {
    // 70000 constants: the last is reached through EXTENDED_ARG.
    Asm a;
    // The constants are distinct and added in order, so value and index are the same.
    for (long i = 0; i < 70000; i++)
        a.k(i);
    // An instruction holds 16 bits of its argument. 69999 is 65536 + 4463, so EXTENDED_ARG carries
    // 1 and LOAD_CONST 4463.
    a.op(LOAD_CONST, 69999).op(PRINT_ITEM).op(PRINT_NEWLINE);
    EXPECT_EQ(run_module(a), "69999\n");
}

}  // namespace
