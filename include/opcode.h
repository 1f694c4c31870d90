/* The bytecode instruction set: opcode numbers and names, shared by the
   compiler, the optimiser, the evaluation loop and the disassembler. The
   numbers are an external format (compiled files carry them). */
#ifndef UM_OPCODE_H
#define UM_OPCODE_H

#include "umconfig.h"

/* Keeps the instruction set in one list macro that applies a given macro to each name and number
   pair. The enum is one such expansion; a table of names can be another, so the two cannot drift
   apart. Numbers below HAVE_ARGUMENT stand alone in the code stream and the rest are followed by
   two argument bytes, so a reader steps by one byte or by three. COMPARE_OP (106) is of the second
   kind, and its argument is a UmCompareOp value. The numbering has gaps, such as 6 to 8, so a
   value in 0 .. 255 need not be an instruction. */
UM_BEGIN_DECLS

/* X(name, number) for every instruction, in number order. */
#define UM_OPCODE_LIST(X)        \
    X(POP_TOP, 1)                \
    X(ROT_TWO, 2)                \
    X(ROT_THREE, 3)              \
    X(DUP_TOP, 4)                \
    X(ROT_FOUR, 5)               \
    X(NOP, 9)                    \
    X(UNARY_POSITIVE, 10)        \
    X(UNARY_NEGATIVE, 11)        \
    X(UNARY_NOT, 12)             \
    X(UNARY_CONVERT, 13)         \
    X(UNARY_INVERT, 15)          \
    X(LIST_APPEND, 18)           \
    X(BINARY_POWER, 19)          \
    X(BINARY_MULTIPLY, 20)       \
    X(BINARY_DIVIDE, 21)         \
    X(BINARY_MODULO, 22)         \
    X(BINARY_ADD, 23)            \
    X(BINARY_SUBTRACT, 24)       \
    X(BINARY_SUBSCR, 25)         \
    X(BINARY_FLOOR_DIVIDE, 26)   \
    X(BINARY_TRUE_DIVIDE, 27)    \
    X(INPLACE_FLOOR_DIVIDE, 28)  \
    X(INPLACE_TRUE_DIVIDE, 29)   \
    X(SLICE_0, 30)               \
    X(SLICE_1, 31)               \
    X(SLICE_2, 32)               \
    X(SLICE_3, 33)               \
    X(STORE_SLICE_0, 40)         \
    X(STORE_SLICE_1, 41)         \
    X(STORE_SLICE_2, 42)         \
    X(STORE_SLICE_3, 43)         \
    X(DELETE_SLICE_0, 50)        \
    X(DELETE_SLICE_1, 51)        \
    X(DELETE_SLICE_2, 52)        \
    X(DELETE_SLICE_3, 53)        \
    X(INPLACE_ADD, 55)           \
    X(INPLACE_SUBTRACT, 56)      \
    X(INPLACE_MULTIPLY, 57)      \
    X(INPLACE_DIVIDE, 58)        \
    X(INPLACE_MODULO, 59)        \
    X(STORE_SUBSCR, 60)          \
    X(DELETE_SUBSCR, 61)         \
    X(BINARY_LSHIFT, 62)         \
    X(BINARY_RSHIFT, 63)         \
    X(BINARY_AND, 64)            \
    X(BINARY_XOR, 65)            \
    X(BINARY_OR, 66)             \
    X(INPLACE_POWER, 67)         \
    X(GET_ITER, 68)              \
    X(PRINT_EXPR, 70)            \
    X(PRINT_ITEM, 71)            \
    X(PRINT_NEWLINE, 72)         \
    X(PRINT_ITEM_TO, 73)         \
    X(PRINT_NEWLINE_TO, 74)      \
    X(INPLACE_LSHIFT, 75)        \
    X(INPLACE_RSHIFT, 76)        \
    X(INPLACE_AND, 77)           \
    X(INPLACE_XOR, 78)           \
    X(INPLACE_OR, 79)            \
    X(BREAK_LOOP, 80)            \
    X(LOAD_LOCALS, 82)           \
    X(RETURN_VALUE, 83)          \
    X(IMPORT_STAR, 84)           \
    X(EXEC_STMT, 85)             \
    X(YIELD_VALUE, 86)           \
    X(POP_BLOCK, 87)             \
    X(END_FINALLY, 88)           \
    X(BUILD_CLASS, 89)           \
    X(STORE_NAME, 90)            \
    X(DELETE_NAME, 91)           \
    X(UNPACK_SEQUENCE, 92)       \
    X(FOR_ITER, 93)              \
    X(STORE_ATTR, 95)            \
    X(DELETE_ATTR, 96)           \
    X(STORE_GLOBAL, 97)          \
    X(DELETE_GLOBAL, 98)         \
    X(DUP_TOPX, 99)              \
    X(LOAD_CONST, 100)           \
    X(LOAD_NAME, 101)            \
    X(BUILD_TUPLE, 102)          \
    X(BUILD_LIST, 103)           \
    X(BUILD_MAP, 104)            \
    X(LOAD_ATTR, 105)            \
    X(COMPARE_OP, 106)           \
    X(IMPORT_NAME, 107)          \
    X(IMPORT_FROM, 108)          \
    X(JUMP_FORWARD, 110)         \
    X(JUMP_IF_FALSE, 111)        \
    X(JUMP_IF_TRUE, 112)         \
    X(JUMP_ABSOLUTE, 113)        \
    X(LOAD_GLOBAL, 116)          \
    X(CONTINUE_LOOP, 119)        \
    X(SETUP_LOOP, 120)           \
    X(SETUP_EXCEPT, 121)         \
    X(SETUP_FINALLY, 122)        \
    X(LOAD_FAST, 124)            \
    X(STORE_FAST, 125)           \
    X(DELETE_FAST, 126)          \
    X(RAISE_VARARGS, 130)        \
    X(CALL_FUNCTION, 131)        \
    X(MAKE_FUNCTION, 132)        \
    X(BUILD_SLICE, 133)          \
    X(MAKE_CLOSURE, 134)         \
    X(LOAD_CLOSURE, 135)         \
    X(LOAD_DEREF, 136)           \
    X(STORE_DEREF, 137)          \
    X(CALL_FUNCTION_VAR, 140)    \
    X(CALL_FUNCTION_KW, 141)     \
    X(CALL_FUNCTION_VAR_KW, 142) \
    X(EXTENDED_ARG, 143)

#define UM_OPCODE_ENUM(name, number) name = number,
enum UmOpcode { UM_OPCODE_LIST(UM_OPCODE_ENUM) };
#undef UM_OPCODE_ENUM

/* Opcodes from here on carry a 16-bit argument, low byte first. */
#define HAVE_ARGUMENT 90
/* Decides by the number alone: BUILD_CLASS (89) gives false and the next byte is an opcode,
   STORE_NAME (90) gives true and the argument follows. Argument bytes 2 and 1 mean 2 + (1 << 8) =
   258. A new instruction must be numbered on the side of 90 that fits its form. Unassigned numbers
   such as 94 also give true, so this does not test that an opcode exists. */
#define HAS_ARG(op) ((op) >= HAVE_ARGUMENT)

/* The number of opcode values (0 .. 255). */
#define UM_NUM_OPCODES 256

/* Comparison codes of COMPARE_OP. */
enum UmCompareOp {
    /* These values are stored in bytecode as arguments, so renumbering them would change the
       meaning of files already compiled. Swapping the operands of an ordering flips bit 2: LT (0)
       pairs with GT (4), LE (1) with GE (5). */
    UM_CMP_LT = 0,
    UM_CMP_LE = 1,
    UM_CMP_EQ = 2,
    /* Flipping the lowest bit negates EQ and NE (2, 3), IN and NOT_IN (6, 7), IS and IS_NOT (8,
       9), but not the orderings: LT (0) would become LE (1). */
    UM_CMP_NE = 3,
    UM_CMP_GT = 4,
    UM_CMP_GE = 5,
    UM_CMP_IN = 6,
    UM_CMP_NOT_IN = 7,
    UM_CMP_IS = 8,
    UM_CMP_IS_NOT = 9,
    UM_CMP_EXC_MATCH = 10,
    /* One past the last comparison, so the usable codes are 0 .. 10. */
    UM_CMP_BAD = 11
};

/* The name of an opcode, or null when the number is no instruction. */
UmAPI_FUNC(const char *) _UmOpcode_Name(int opcode);

UM_END_DECLS

#endif /* UM_OPCODE_H */
