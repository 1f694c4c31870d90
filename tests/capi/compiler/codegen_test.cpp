// Code generation compared field by field: the disassembled code, the
// constants, names, local, cell and free variables, argument count, flags,
// stack size and line table of each block, for every expression and
// statement form, with the optimiser and (where it changes the code)
// without it.
#include "compiler_support.h"

namespace {

// Expressions, compiled as eval input.
const CodeCase expression_cases[] = {
    {"x\n", kEval, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 RETURN_VALUE\n",
     "()", "('x',)", "()", "()", "()", 0, 64, 1, ""},
    {"1, 1L, 1.5, 2j, 'a', u'a', 1.0\n", kEval, 1, "",
     "0 LOAD_CONST 7 ((1, 1L, 1.5, 2j, 'a', u'a', 1.0))\n"
     "3 RETURN_VALUE\n",
     "(1, 1L, 1.5, 2j, 'a', u'a', 1.0, (1, 1L, 1.5, 2j, 'a', u'a', 1.0))", "()", "()", "()", "()", 0, 64, 7, ""},
    {"-5, -x, ~5, ~x, +5, +x, not x, `x`, -(5), - -5\n", kEval, 1, "",
     "0 LOAD_CONST 0 (-5)\n"
     "3 LOAD_NAME 0 (x)\n"
     "6 UNARY_NEGATIVE\n"
     "7 LOAD_CONST 1 (-6)\n"
     "10 LOAD_NAME 0 (x)\n"
     "13 UNARY_INVERT\n"
     "14 LOAD_CONST 2 (5)\n"
     "17 LOAD_NAME 0 (x)\n"
     "20 UNARY_POSITIVE\n"
     "21 LOAD_NAME 0 (x)\n"
     "24 UNARY_NOT\n"
     "25 LOAD_NAME 0 (x)\n"
     "28 UNARY_CONVERT\n"
     "29 LOAD_CONST 2 (5)\n"
     "32 UNARY_NEGATIVE\n"
     "33 LOAD_CONST 0 (-5)\n"
     "36 UNARY_NEGATIVE\n"
     "37 BUILD_TUPLE 10\n"
     "40 RETURN_VALUE\n",
     "(-5, -6, 5)", "('x',)", "()", "()", "()", 0, 64, 10, ""},
    {"a | b ^ c & d << e >> f + g - h * i / j % k // l ** m\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 LOAD_NAME 1 (b)\n"
     "6 LOAD_NAME 2 (c)\n"
     "9 LOAD_NAME 3 (d)\n"
     "12 LOAD_NAME 4 (e)\n"
     "15 BINARY_LSHIFT\n"
     "16 LOAD_NAME 5 (f)\n"
     "19 LOAD_NAME 6 (g)\n"
     "22 BINARY_ADD\n"
     "23 LOAD_NAME 7 (h)\n"
     "26 LOAD_NAME 8 (i)\n"
     "29 BINARY_MULTIPLY\n"
     "30 LOAD_NAME 9 (j)\n"
     "33 BINARY_DIVIDE\n"
     "34 LOAD_NAME 10 (k)\n"
     "37 BINARY_MODULO\n"
     "38 LOAD_NAME 11 (l)\n"
     "41 LOAD_NAME 12 (m)\n"
     "44 BINARY_POWER\n"
     "45 BINARY_FLOOR_DIVIDE\n"
     "46 BINARY_SUBTRACT\n"
     "47 BINARY_RSHIFT\n"
     "48 BINARY_AND\n"
     "49 BINARY_XOR\n"
     "50 BINARY_OR\n"
     "51 RETURN_VALUE\n",
     "()", "('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm')", "()", "()", "()", 0, 64, 8, ""},
    {"a < b, a <= b, a == b, a != b, a <> b, a > b, a >= b, a in b, a not in b, a is b, a is not b\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 LOAD_NAME 1 (b)\n"
     "6 COMPARE_OP 0 (<)\n"
     "9 LOAD_NAME 0 (a)\n"
     "12 LOAD_NAME 1 (b)\n"
     "15 COMPARE_OP 1 (<=)\n"
     "18 LOAD_NAME 0 (a)\n"
     "21 LOAD_NAME 1 (b)\n"
     "24 COMPARE_OP 2 (==)\n"
     "27 LOAD_NAME 0 (a)\n"
     "30 LOAD_NAME 1 (b)\n"
     "33 COMPARE_OP 3 (!=)\n"
     "36 LOAD_NAME 0 (a)\n"
     "39 LOAD_NAME 1 (b)\n"
     "42 COMPARE_OP 3 (!=)\n"
     "45 LOAD_NAME 0 (a)\n"
     "48 LOAD_NAME 1 (b)\n"
     "51 COMPARE_OP 4 (>)\n"
     "54 LOAD_NAME 0 (a)\n"
     "57 LOAD_NAME 1 (b)\n"
     "60 COMPARE_OP 5 (>=)\n"
     "63 LOAD_NAME 0 (a)\n"
     "66 LOAD_NAME 1 (b)\n"
     "69 COMPARE_OP 6 (in)\n"
     "72 LOAD_NAME 0 (a)\n"
     "75 LOAD_NAME 1 (b)\n"
     "78 COMPARE_OP 7 (not in)\n"
     "81 LOAD_NAME 0 (a)\n"
     "84 LOAD_NAME 1 (b)\n"
     "87 COMPARE_OP 8 (is)\n"
     "90 LOAD_NAME 0 (a)\n"
     "93 LOAD_NAME 1 (b)\n"
     "96 COMPARE_OP 9 (is not)\n"
     "99 BUILD_TUPLE 11\n"
     "102 RETURN_VALUE\n",
     "()", "('a', 'b')", "()", "()", "()", 0, 64, 12, ""},
    {"a < b < c\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 LOAD_NAME 1 (b)\n"
     "6 DUP_TOP\n"
     "7 ROT_THREE\n"
     "8 COMPARE_OP 0 (<)\n"
     "11 JUMP_IF_FALSE 10 (to 24)\n"
     "14 POP_TOP\n"
     "15 LOAD_NAME 2 (c)\n"
     "18 COMPARE_OP 0 (<)\n"
     "21 JUMP_FORWARD 2 (to 26)\n"
     "24 ROT_TWO\n"
     "25 POP_TOP\n"
     "26 RETURN_VALUE\n",
     "()", "('a', 'b', 'c')", "()", "()", "()", 0, 64, 3, ""},
    {"a or b or c\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 JUMP_IF_TRUE 11 (to 17)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (b)\n"
     "10 JUMP_IF_TRUE 4 (to 17)\n"
     "13 POP_TOP\n"
     "14 LOAD_NAME 2 (c)\n"
     "17 RETURN_VALUE\n",
     "()", "('a', 'b', 'c')", "()", "()", "()", 0, 64, 1, ""},
    {"a and b and c or d\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 JUMP_IF_FALSE 14 (to 20)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (b)\n"
     "10 JUMP_IF_FALSE 7 (to 20)\n"
     "13 POP_TOP\n"
     "14 LOAD_NAME 2 (c)\n"
     "17 JUMP_IF_TRUE 4 (to 24)\n"
     "20 POP_TOP\n"
     "21 LOAD_NAME 3 (d)\n"
     "24 RETURN_VALUE\n",
     "()", "('a', 'b', 'c', 'd')", "()", "()", "()", 0, 64, 1, ""},
    {"f(), f(a, b), f(a, k=1), f(*a), f(**k), f(a, *b, **c), f(k=1, *b)\n", kEval, 1, "",
     "0 LOAD_NAME 0 (f)\n"
     "3 CALL_FUNCTION 0\n"
     "6 LOAD_NAME 0 (f)\n"
     "9 LOAD_NAME 1 (a)\n"
     "12 LOAD_NAME 2 (b)\n"
     "15 CALL_FUNCTION 2\n"
     "18 LOAD_NAME 0 (f)\n"
     "21 LOAD_NAME 1 (a)\n"
     "24 LOAD_CONST 0 ('k')\n"
     "27 LOAD_CONST 1 (1)\n"
     "30 CALL_FUNCTION 257\n"
     "33 LOAD_NAME 0 (f)\n"
     "36 LOAD_NAME 1 (a)\n"
     "39 CALL_FUNCTION_VAR 0\n"
     "42 LOAD_NAME 0 (f)\n"
     "45 LOAD_NAME 3 (k)\n"
     "48 CALL_FUNCTION_KW 0\n"
     "51 LOAD_NAME 0 (f)\n"
     "54 LOAD_NAME 1 (a)\n"
     "57 LOAD_NAME 2 (b)\n"
     "60 LOAD_NAME 4 (c)\n"
     "63 CALL_FUNCTION_VAR_KW 1\n"
     "66 LOAD_NAME 0 (f)\n"
     "69 LOAD_CONST 0 ('k')\n"
     "72 LOAD_CONST 1 (1)\n"
     "75 LOAD_NAME 2 (b)\n"
     "78 CALL_FUNCTION_VAR 256\n"
     "81 BUILD_TUPLE 7\n"
     "84 RETURN_VALUE\n",
     "('k', 1)", "('f', 'a', 'b', 'k', 'c')", "()", "()", "()", 0, 64, 10, ""},
    {"a.b.c\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 LOAD_ATTR 1 (b)\n"
     "6 LOAD_ATTR 2 (c)\n"
     "9 RETURN_VALUE\n",
     "()", "('a', 'b', 'c')", "()", "()", "()", 0, 64, 1, ""},
    {"x[1], x[:], x[1:], x[:2], x[1:2], x[1:2:3], x[::], x[...], x[1, 2], x[1,]\n", kEval, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 LOAD_CONST 0 (1)\n"
     "6 BINARY_SUBSCR\n"
     "7 LOAD_NAME 0 (x)\n"
     "10 SLICE_0\n"
     "11 LOAD_NAME 0 (x)\n"
     "14 LOAD_CONST 0 (1)\n"
     "17 SLICE_1\n"
     "18 LOAD_NAME 0 (x)\n"
     "21 LOAD_CONST 1 (2)\n"
     "24 SLICE_2\n"
     "25 LOAD_NAME 0 (x)\n"
     "28 LOAD_CONST 0 (1)\n"
     "31 LOAD_CONST 1 (2)\n"
     "34 SLICE_3\n"
     "35 LOAD_NAME 0 (x)\n"
     "38 LOAD_CONST 0 (1)\n"
     "41 LOAD_CONST 1 (2)\n"
     "44 LOAD_CONST 2 (3)\n"
     "47 BUILD_SLICE 3\n"
     "50 BINARY_SUBSCR\n"
     "51 LOAD_NAME 0 (x)\n"
     "54 LOAD_CONST 3 (None)\n"
     "57 LOAD_CONST 3 (None)\n"
     "60 LOAD_CONST 3 (None)\n"
     "63 BUILD_SLICE 3\n"
     "66 BINARY_SUBSCR\n"
     "67 LOAD_NAME 0 (x)\n"
     "70 LOAD_CONST 4 (Ellipsis)\n"
     "73 BINARY_SUBSCR\n"
     "74 LOAD_NAME 0 (x)\n"
     "77 LOAD_CONST 5 ((1, 2))\n"
     "80 BINARY_SUBSCR\n"
     "81 LOAD_NAME 0 (x)\n"
     "84 LOAD_CONST 6 ((1,))\n"
     "87 BINARY_SUBSCR\n"
     "88 BUILD_TUPLE 10\n"
     "91 RETURN_VALUE\n",
     "(1, 2, 3, None, Ellipsis, (1, 2), (1,))", "('x',)", "()", "()", "()", 0, 64, 11, ""},
    {"(), (1,), (a, b), [], [a, b], {}, {a: 1, b: 2}\n", kEval, 1, "",
     "0 BUILD_TUPLE 0\n"
     "3 LOAD_CONST 2 ((1,))\n"
     "6 LOAD_NAME 0 (a)\n"
     "9 LOAD_NAME 1 (b)\n"
     "12 BUILD_TUPLE 2\n"
     "15 BUILD_LIST 0\n"
     "18 LOAD_NAME 0 (a)\n"
     "21 LOAD_NAME 1 (b)\n"
     "24 BUILD_LIST 2\n"
     "27 BUILD_MAP 0\n"
     "30 BUILD_MAP 0\n"
     "33 DUP_TOP\n"
     "34 LOAD_NAME 0 (a)\n"
     "37 LOAD_CONST 0 (1)\n"
     "40 ROT_THREE\n"
     "41 STORE_SUBSCR\n"
     "42 DUP_TOP\n"
     "43 LOAD_NAME 1 (b)\n"
     "46 LOAD_CONST 1 (2)\n"
     "49 ROT_THREE\n"
     "50 STORE_SUBSCR\n"
     "51 BUILD_TUPLE 7\n"
     "54 RETURN_VALUE\n",
     "(1, 2, (1,))", "('a', 'b')", "()", "()", "()", 0, 64, 10, ""},
    {"[x for x in y]\n", kEval, 1, "",
     "0 BUILD_LIST 0\n"
     "3 DUP_TOP\n"
     "4 STORE_NAME 0 (_[1])\n"
     "7 LOAD_NAME 1 (y)\n"
     "10 GET_ITER\n"
     "11 FOR_ITER 13 (to 27)\n"
     "14 STORE_NAME 2 (x)\n"
     "17 LOAD_NAME 0 (_[1])\n"
     "20 LOAD_NAME 2 (x)\n"
     "23 LIST_APPEND\n"
     "24 JUMP_ABSOLUTE 11\n"
     "27 DELETE_NAME 0 (_[1])\n"
     "30 RETURN_VALUE\n",
     "()", "('_[1]', 'y', 'x')", "('_[1]', 'x')", "()", "()", 0, 64, 4, ""},
    {"[x + z for x in y if x for z in w]\n", kEval, 1, "",
     "0 BUILD_LIST 0\n"
     "3 DUP_TOP\n"
     "4 STORE_NAME 0 (_[1])\n"
     "7 LOAD_NAME 1 (y)\n"
     "10 GET_ITER\n"
     "11 FOR_ITER 41 (to 55)\n"
     "14 STORE_NAME 2 (x)\n"
     "17 LOAD_NAME 2 (x)\n"
     "20 JUMP_IF_FALSE 28 (to 51)\n"
     "23 POP_TOP\n"
     "24 LOAD_NAME 3 (w)\n"
     "27 GET_ITER\n"
     "28 FOR_ITER 21 (to 52)\n"
     "31 STORE_NAME 4 (z)\n"
     "34 LOAD_NAME 0 (_[1])\n"
     "37 LOAD_NAME 2 (x)\n"
     "40 LOAD_NAME 4 (z)\n"
     "43 BINARY_ADD\n"
     "44 LIST_APPEND\n"
     "45 JUMP_ABSOLUTE 28\n"
     "48 JUMP_ABSOLUTE 11\n"
     "51 POP_TOP\n"
     "52 JUMP_ABSOLUTE 11\n"
     "55 DELETE_NAME 0 (_[1])\n"
     "58 RETURN_VALUE\n",
     "()", "('_[1]', 'y', 'x', 'w', 'z')", "('_[1]', 'z', 'x')", "()", "()", 0, 64, 6, ""},
    {"(x for x in y if x for z in w)\n", kEval, 1, "",
     "0 LOAD_CONST 0 (code <generator expression>)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 LOAD_NAME 0 (y)\n"
     "9 GET_ITER\n"
     "10 CALL_FUNCTION 1\n"
     "13 RETURN_VALUE\n",
     "(<code <generator expression>>,)", "('y',)", "()", "()", "()", 0, 64, 2, ""},
    {"(x for x in y if x for z in w)\n", kEval, 1, "0",
     "0 SETUP_LOOP 45 (to 48)\n"
     "3 LOAD_FAST 0 ([outmost-iterable])\n"
     "6 FOR_ITER 38 (to 47)\n"
     "9 STORE_FAST 1 (x)\n"
     "12 LOAD_FAST 1 (x)\n"
     "15 JUMP_IF_FALSE 25 (to 43)\n"
     "18 POP_TOP\n"
     "19 SETUP_LOOP 22 (to 44)\n"
     "22 LOAD_GLOBAL 2 (w)\n"
     "25 GET_ITER\n"
     "26 FOR_ITER 10 (to 39)\n"
     "29 STORE_FAST 2 (z)\n"
     "32 LOAD_FAST 1 (x)\n"
     "35 YIELD_VALUE\n"
     "36 JUMP_ABSOLUTE 26\n"
     "39 POP_BLOCK\n"
     "40 JUMP_ABSOLUTE 6\n"
     "43 POP_TOP\n"
     "44 JUMP_ABSOLUTE 6\n"
     "47 POP_BLOCK\n"
     "48 LOAD_CONST 0 (None)\n"
     "51 RETURN_VALUE\n",
     "(None,)", "('[outmost-iterable]', 'x', 'w', 'z')", "('[outmost-iterable]', 'x', 'z')", "()", "()", 1, 99, 3, "(6,0) (20,0)"},
    {"lambda a, b=1, *c, **d: a\n", kEval, 1, "",
     "0 LOAD_CONST 0 (1)\n"
     "3 LOAD_CONST 1 (code <lambda>)\n"
     "6 MAKE_FUNCTION 1\n"
     "9 RETURN_VALUE\n",
     "(1, <code <lambda>>)", "()", "()", "()", "()", 0, 64, 2, ""},
    {"lambda a, b=1, *c, **d: a\n", kEval, 1, "0",
     "0 LOAD_FAST 0 (a)\n"
     "3 RETURN_VALUE\n",
     "(None,)", "('a',)", "('a', 'b', 'c', 'd')", "()", "()", 2, 79, 1, ""},
    {"lambda (a, b): a\n", kEval, 1, "",
     "0 LOAD_CONST 0 (code <lambda>)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 RETURN_VALUE\n",
     "(<code <lambda>>,)", "()", "()", "()", "()", 0, 64, 1, ""},
    {"lambda (a, b): a\n", kEval, 1, "0",
     "0 LOAD_FAST 0 (.0)\n"
     "3 UNPACK_SEQUENCE 2\n"
     "6 STORE_FAST 1 (a)\n"
     "9 STORE_FAST 2 (b)\n"
     "12 LOAD_FAST 1 (a)\n"
     "15 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "('.0', 'a', 'b')", "()", "()", 1, 67, 2, ""},

};

// Statements and block bodies.
const CodeCase statement_cases[] = {
    {"x = y = z\n", kFile, 1, "",
     "0 LOAD_NAME 0 (z)\n"
     "3 DUP_TOP\n"
     "4 STORE_NAME 1 (x)\n"
     "7 STORE_NAME 2 (y)\n"
     "10 LOAD_CONST 0 (None)\n"
     "13 RETURN_VALUE\n",
     "(None,)", "('z', 'x', 'y')", "('y', 'x')", "()", "()", 0, 64, 2, ""},
    {"a, [b, c] = d\n", kFile, 1, "",
     "0 LOAD_NAME 0 (d)\n"
     "3 UNPACK_SEQUENCE 2\n"
     "6 STORE_NAME 1 (a)\n"
     "9 UNPACK_SEQUENCE 2\n"
     "12 STORE_NAME 2 (b)\n"
     "15 STORE_NAME 3 (c)\n"
     "18 LOAD_CONST 0 (None)\n"
     "21 RETURN_VALUE\n",
     "(None,)", "('d', 'a', 'b', 'c')", "('a', 'c', 'b')", "()", "()", 0, 64, 2, ""},
    {"a.b = c; a[b] = c; a[:] = c; a[1:] = c; a[:2] = c; a[1:2] = c\n", kFile, 1, "",
     "0 LOAD_NAME 0 (c)\n"
     "3 LOAD_NAME 1 (a)\n"
     "6 STORE_ATTR 2 (b)\n"
     "9 LOAD_NAME 0 (c)\n"
     "12 LOAD_NAME 1 (a)\n"
     "15 LOAD_NAME 2 (b)\n"
     "18 STORE_SUBSCR\n"
     "19 LOAD_NAME 0 (c)\n"
     "22 LOAD_NAME 1 (a)\n"
     "25 STORE_SLICE_0\n"
     "26 LOAD_NAME 0 (c)\n"
     "29 LOAD_NAME 1 (a)\n"
     "32 LOAD_CONST 0 (1)\n"
     "35 STORE_SLICE_1\n"
     "36 LOAD_NAME 0 (c)\n"
     "39 LOAD_NAME 1 (a)\n"
     "42 LOAD_CONST 1 (2)\n"
     "45 STORE_SLICE_2\n"
     "46 LOAD_NAME 0 (c)\n"
     "49 LOAD_NAME 1 (a)\n"
     "52 LOAD_CONST 0 (1)\n"
     "55 LOAD_CONST 1 (2)\n"
     "58 STORE_SLICE_3\n"
     "59 LOAD_CONST 2 (None)\n"
     "62 RETURN_VALUE\n",
     "(1, 2, None)", "('c', 'a', 'b')", "()", "()", "()", 0, 64, 4, ""},
    {"x += 1; x -= 1; x *= 1; x /= 1; x //= 1; x %= 1; x **= 1; x <<= 1; x >>= 1; x &= 1; x ^= 1; x |= 1\n", kFile, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 LOAD_CONST 0 (1)\n"
     "6 INPLACE_ADD\n"
     "7 STORE_NAME 0 (x)\n"
     "10 LOAD_NAME 0 (x)\n"
     "13 LOAD_CONST 0 (1)\n"
     "16 INPLACE_SUBTRACT\n"
     "17 STORE_NAME 0 (x)\n"
     "20 LOAD_NAME 0 (x)\n"
     "23 LOAD_CONST 0 (1)\n"
     "26 INPLACE_MULTIPLY\n"
     "27 STORE_NAME 0 (x)\n"
     "30 LOAD_NAME 0 (x)\n"
     "33 LOAD_CONST 0 (1)\n"
     "36 INPLACE_DIVIDE\n"
     "37 STORE_NAME 0 (x)\n"
     "40 LOAD_NAME 0 (x)\n"
     "43 LOAD_CONST 0 (1)\n"
     "46 INPLACE_FLOOR_DIVIDE\n"
     "47 STORE_NAME 0 (x)\n"
     "50 LOAD_NAME 0 (x)\n"
     "53 LOAD_CONST 0 (1)\n"
     "56 INPLACE_MODULO\n"
     "57 STORE_NAME 0 (x)\n"
     "60 LOAD_NAME 0 (x)\n"
     "63 LOAD_CONST 0 (1)\n"
     "66 INPLACE_POWER\n"
     "67 STORE_NAME 0 (x)\n"
     "70 LOAD_NAME 0 (x)\n"
     "73 LOAD_CONST 0 (1)\n"
     "76 INPLACE_LSHIFT\n"
     "77 STORE_NAME 0 (x)\n"
     "80 LOAD_NAME 0 (x)\n"
     "83 LOAD_CONST 0 (1)\n"
     "86 INPLACE_RSHIFT\n"
     "87 STORE_NAME 0 (x)\n"
     "90 LOAD_NAME 0 (x)\n"
     "93 LOAD_CONST 0 (1)\n"
     "96 INPLACE_AND\n"
     "97 STORE_NAME 0 (x)\n"
     "100 LOAD_NAME 0 (x)\n"
     "103 LOAD_CONST 0 (1)\n"
     "106 INPLACE_XOR\n"
     "107 STORE_NAME 0 (x)\n"
     "110 LOAD_NAME 0 (x)\n"
     "113 LOAD_CONST 0 (1)\n"
     "116 INPLACE_OR\n"
     "117 STORE_NAME 0 (x)\n"
     "120 LOAD_CONST 1 (None)\n"
     "123 RETURN_VALUE\n",
     "(1, None)", "('x',)", "('x',)", "()", "()", 0, 64, 2, ""},
    {"a.b += 1; a[i] += 1\n", kFile, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 DUP_TOP\n"
     "4 LOAD_ATTR 1 (b)\n"
     "7 LOAD_CONST 0 (1)\n"
     "10 INPLACE_ADD\n"
     "11 ROT_TWO\n"
     "12 STORE_ATTR 1 (b)\n"
     "15 LOAD_NAME 0 (a)\n"
     "18 LOAD_NAME 2 (i)\n"
     "21 DUP_TOPX 2\n"
     "24 BINARY_SUBSCR\n"
     "25 LOAD_CONST 0 (1)\n"
     "28 INPLACE_ADD\n"
     "29 ROT_THREE\n"
     "30 STORE_SUBSCR\n"
     "31 LOAD_CONST 1 (None)\n"
     "34 RETURN_VALUE\n",
     "(1, None)", "('a', 'b', 'i')", "()", "()", "()", 0, 64, 4, ""},
    {"a[:] += 1; a[i:] += 1; a[:j] += 1; a[i:j] += 1\n", kFile, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 DUP_TOP\n"
     "4 SLICE_0\n"
     "5 LOAD_CONST 0 (1)\n"
     "8 INPLACE_ADD\n"
     "9 ROT_TWO\n"
     "10 STORE_SLICE_0\n"
     "11 LOAD_NAME 0 (a)\n"
     "14 LOAD_NAME 1 (i)\n"
     "17 DUP_TOPX 2\n"
     "20 SLICE_1\n"
     "21 LOAD_CONST 0 (1)\n"
     "24 INPLACE_ADD\n"
     "25 ROT_THREE\n"
     "26 STORE_SLICE_1\n"
     "27 LOAD_NAME 0 (a)\n"
     "30 LOAD_NAME 2 (j)\n"
     "33 DUP_TOPX 2\n"
     "36 SLICE_2\n"
     "37 LOAD_CONST 0 (1)\n"
     "40 INPLACE_ADD\n"
     "41 ROT_THREE\n"
     "42 STORE_SLICE_2\n"
     "43 LOAD_NAME 0 (a)\n"
     "46 LOAD_NAME 1 (i)\n"
     "49 LOAD_NAME 2 (j)\n"
     "52 DUP_TOPX 3\n"
     "55 SLICE_3\n"
     "56 LOAD_CONST 0 (1)\n"
     "59 INPLACE_ADD\n"
     "60 ROT_FOUR\n"
     "61 STORE_SLICE_3\n"
     "62 LOAD_CONST 1 (None)\n"
     "65 RETURN_VALUE\n",
     "(1, None)", "('a', 'i', 'j')", "()", "()", "()", 0, 64, 6, ""},
    {"del x, a.b, a[i], a[:], a[i:j]\n", kFile, 1, "",
     "0 DELETE_NAME 0 (x)\n"
     "3 LOAD_NAME 1 (a)\n"
     "6 DELETE_ATTR 2 (b)\n"
     "9 LOAD_NAME 1 (a)\n"
     "12 LOAD_NAME 3 (i)\n"
     "15 DELETE_SUBSCR\n"
     "16 LOAD_NAME 1 (a)\n"
     "19 DELETE_SLICE_0\n"
     "20 LOAD_NAME 1 (a)\n"
     "23 LOAD_NAME 3 (i)\n"
     "26 LOAD_NAME 4 (j)\n"
     "29 DELETE_SLICE_3\n"
     "30 LOAD_CONST 0 (None)\n"
     "33 RETURN_VALUE\n",
     "(None,)", "('x', 'a', 'b', 'i', 'j')", "('x',)", "()", "()", 0, 64, 3, ""},
    {"print a, b\n"
     "print a,\n"
     "print\n"
     "print >>f, a\n"
     "print >>f, a,\n"
     "print >>f\n", kFile, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 PRINT_ITEM\n"
     "4 LOAD_NAME 1 (b)\n"
     "7 PRINT_ITEM\n"
     "8 PRINT_NEWLINE\n"
     "9 LOAD_NAME 0 (a)\n"
     "12 PRINT_ITEM\n"
     "13 PRINT_NEWLINE\n"
     "14 LOAD_NAME 2 (f)\n"
     "17 DUP_TOP\n"
     "18 LOAD_NAME 0 (a)\n"
     "21 ROT_TWO\n"
     "22 PRINT_ITEM_TO\n"
     "23 PRINT_NEWLINE_TO\n"
     "24 LOAD_NAME 2 (f)\n"
     "27 DUP_TOP\n"
     "28 LOAD_NAME 0 (a)\n"
     "31 ROT_TWO\n"
     "32 PRINT_ITEM_TO\n"
     "33 POP_TOP\n"
     "34 LOAD_NAME 2 (f)\n"
     "37 PRINT_NEWLINE_TO\n"
     "38 LOAD_CONST 0 (None)\n"
     "41 RETURN_VALUE\n",
     "(None,)", "('a', 'b', 'f')", "()", "()", "()", 0, 64, 3, "(9,1) (4,1) (1,1) (10,1) (10,1)"},
    {"pass\n"
     "global g\n"
     "g = 1\n", kFile, 1, "",
     "0 LOAD_CONST 0 (1)\n"
     "3 STORE_GLOBAL 0 (g)\n"
     "6 LOAD_CONST 1 (None)\n"
     "9 RETURN_VALUE\n",
     "(1, None)", "('g',)", "()", "()", "()", 0, 64, 1, "(0,1) (0,1)"},
    {"raise\n"
     "raise E\n"
     "raise E, v\n"
     "raise E, v, t\n", kFile, 1, "",
     "0 RAISE_VARARGS 0\n"
     "3 LOAD_NAME 0 (E)\n"
     "6 RAISE_VARARGS 1\n"
     "9 LOAD_NAME 0 (E)\n"
     "12 LOAD_NAME 1 (v)\n"
     "15 RAISE_VARARGS 2\n"
     "18 LOAD_NAME 0 (E)\n"
     "21 LOAD_NAME 1 (v)\n"
     "24 LOAD_NAME 2 (t)\n"
     "27 RAISE_VARARGS 3\n"
     "30 LOAD_CONST 0 (None)\n"
     "33 RETURN_VALUE\n",
     "(None,)", "('E', 'v', 't')", "()", "()", "()", 0, 64, 3, "(3,1) (6,1) (9,1)"},
    {"exec c\n"
     "exec c in g\n"
     "exec c in g, l\n", kFile, 1, "",
     "0 LOAD_NAME 0 (c)\n"
     "3 LOAD_CONST 0 (None)\n"
     "6 DUP_TOP\n"
     "7 EXEC_STMT\n"
     "8 LOAD_NAME 0 (c)\n"
     "11 LOAD_NAME 1 (g)\n"
     "14 DUP_TOP\n"
     "15 EXEC_STMT\n"
     "16 LOAD_NAME 0 (c)\n"
     "19 LOAD_NAME 1 (g)\n"
     "22 LOAD_NAME 2 (l)\n"
     "25 EXEC_STMT\n"
     "26 LOAD_CONST 0 (None)\n"
     "29 RETURN_VALUE\n",
     "(None,)", "('c', 'g', 'l')", "()", "()", "()", 0, 64, 3, "(8,1) (8,1)"},
    {"assert x\n"
     "assert x, \"msg\"\n", kFile, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 JUMP_IF_TRUE 7 (to 13)\n"
     "6 POP_TOP\n"
     "7 LOAD_GLOBAL 1 (AssertionError)\n"
     "10 RAISE_VARARGS 1\n"
     "13 POP_TOP\n"
     "14 LOAD_NAME 0 (x)\n"
     "17 JUMP_IF_TRUE 10 (to 30)\n"
     "20 POP_TOP\n"
     "21 LOAD_GLOBAL 1 (AssertionError)\n"
     "24 LOAD_CONST 0 ('msg')\n"
     "27 RAISE_VARARGS 2\n"
     "30 POP_TOP\n"
     "31 LOAD_CONST 1 (None)\n"
     "34 RETURN_VALUE\n",
     "('msg', None)", "('x', 'AssertionError')", "()", "()", "()", 0, 64, 2, "(14,1)"},
    {"import a\n"
     "import a.b\n"
     "import a.b as c, d\n", kFile, 1, "",
     "0 LOAD_CONST 0 (None)\n"
     "3 IMPORT_NAME 0 (a)\n"
     "6 STORE_NAME 0 (a)\n"
     "9 LOAD_CONST 0 (None)\n"
     "12 IMPORT_NAME 1 (a.b)\n"
     "15 STORE_NAME 0 (a)\n"
     "18 LOAD_CONST 0 (None)\n"
     "21 IMPORT_NAME 1 (a.b)\n"
     "24 LOAD_ATTR 2 (b)\n"
     "27 STORE_NAME 3 (c)\n"
     "30 LOAD_CONST 0 (None)\n"
     "33 IMPORT_NAME 4 (d)\n"
     "36 STORE_NAME 4 (d)\n"
     "39 LOAD_CONST 0 (None)\n"
     "42 RETURN_VALUE\n",
     "(None,)", "('a', 'a.b', 'b', 'c', 'd')", "('a', 'c', 'd')", "()", "()", 0, 64, 1, "(9,1) (9,1)"},
    {"from m import x, y\n"
     "from m import (x as y,)\n"
     "from m import *\n"
     "from a.b import c\n", kFile, 1, "",
     "0 LOAD_CONST 0 (('x', 'y'))\n"
     "3 IMPORT_NAME 0 (m)\n"
     "6 IMPORT_FROM 1 (x)\n"
     "9 STORE_NAME 1 (x)\n"
     "12 IMPORT_FROM 2 (y)\n"
     "15 STORE_NAME 2 (y)\n"
     "18 POP_TOP\n"
     "19 LOAD_CONST 1 (('x',))\n"
     "22 IMPORT_NAME 0 (m)\n"
     "25 IMPORT_FROM 1 (x)\n"
     "28 STORE_NAME 2 (y)\n"
     "31 POP_TOP\n"
     "32 LOAD_CONST 2 (('*',))\n"
     "35 IMPORT_NAME 0 (m)\n"
     "38 IMPORT_STAR\n"
     "39 LOAD_CONST 3 (('c',))\n"
     "42 IMPORT_NAME 3 (a.b)\n"
     "45 IMPORT_FROM 4 (c)\n"
     "48 STORE_NAME 4 (c)\n"
     "51 POP_TOP\n"
     "52 LOAD_CONST 4 (None)\n"
     "55 RETURN_VALUE\n",
     "(('x', 'y'), ('x',), ('*',), ('c',), None)", "('m', 'x', 'y', 'a.b', 'c')", "('y', 'x', 'c')", "()", "()", 0, 64, 2, "(19,1) (13,1) (7,1)"},
    {"if a:\n"
     "    b\n"
     "elif c:\n"
     "    d\n"
     "else:\n"
     "    e\n", kFile, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 JUMP_IF_FALSE 8 (to 14)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (b)\n"
     "10 POP_TOP\n"
     "11 JUMP_FORWARD 20 (to 34)\n"
     "14 POP_TOP\n"
     "15 LOAD_NAME 2 (c)\n"
     "18 JUMP_IF_FALSE 8 (to 29)\n"
     "21 POP_TOP\n"
     "22 LOAD_NAME 3 (d)\n"
     "25 POP_TOP\n"
     "26 JUMP_FORWARD 5 (to 34)\n"
     "29 POP_TOP\n"
     "30 LOAD_NAME 4 (e)\n"
     "33 POP_TOP\n"
     "34 LOAD_CONST 0 (None)\n"
     "37 RETURN_VALUE\n",
     "(None,)", "('a', 'b', 'c', 'd', 'e')", "()", "()", "()", 0, 64, 1, "(7,1) (8,1) (7,1) (8,2)"},
    {"while a:\n"
     "    b\n"
     "else:\n"
     "    c\n", kFile, 1, "",
     "0 SETUP_LOOP 20 (to 23)\n"
     "3 LOAD_NAME 0 (a)\n"
     "6 JUMP_IF_FALSE 8 (to 17)\n"
     "9 POP_TOP\n"
     "10 LOAD_NAME 1 (b)\n"
     "13 POP_TOP\n"
     "14 JUMP_ABSOLUTE 3\n"
     "17 POP_TOP\n"
     "18 POP_BLOCK\n"
     "19 LOAD_NAME 2 (c)\n"
     "22 POP_TOP\n"
     "23 LOAD_CONST 0 (None)\n"
     "26 RETURN_VALUE\n",
     "(None,)", "('a', 'b', 'c')", "()", "()", "()", 0, 64, 1, "(3,0) (7,1) (9,2)"},
    {"while 1:\n"
     "    if a:\n"
     "        break\n"
     "    continue\n", kFile, 1, "",
     "0 SETUP_LOOP 20 (to 23)\n"
     "3 LOAD_NAME 0 (a)\n"
     "6 JUMP_IF_FALSE 5 (to 14)\n"
     "9 POP_TOP\n"
     "10 BREAK_LOOP\n"
     "11 JUMP_ABSOLUTE 3\n"
     "14 POP_TOP\n"
     "15 JUMP_ABSOLUTE 3\n"
     "18 JUMP_ABSOLUTE 3\n"
     "21 POP_TOP\n"
     "22 POP_BLOCK\n"
     "23 LOAD_CONST 1 (None)\n"
     "26 RETURN_VALUE\n",
     "(1, None)", "('a',)", "()", "()", "()", 0, 64, 1, "(3,0) (0,1) (7,1) (5,1)"},
    {"for i in x:\n"
     "    try:\n"
     "        continue\n"
     "    except:\n"
     "        pass\n", kFile, 1, "",
     "0 SETUP_LOOP 31 (to 34)\n"
     "3 LOAD_NAME 0 (x)\n"
     "6 GET_ITER\n"
     "7 FOR_ITER 23 (to 33)\n"
     "10 STORE_NAME 1 (i)\n"
     "13 SETUP_EXCEPT 7 (to 23)\n"
     "16 CONTINUE_LOOP 7\n"
     "19 POP_BLOCK\n"
     "20 JUMP_ABSOLUTE 7\n"
     "23 POP_TOP\n"
     "24 POP_TOP\n"
     "25 POP_TOP\n"
     "26 JUMP_ABSOLUTE 7\n"
     "29 END_FINALLY\n"
     "30 JUMP_ABSOLUTE 7\n"
     "33 POP_BLOCK\n"
     "34 LOAD_CONST 0 (None)\n"
     "37 RETURN_VALUE\n",
     "(None,)", "('x', 'i')", "('i',)", "()", "()", 0, 64, 4, "(7,0) (6,1) (3,1) (7,1) (3,1)"},
    {"for a, b in c:\n"
     "    d\n"
     "else:\n"
     "    e\n", kFile, 1, "",
     "0 SETUP_LOOP 28 (to 31)\n"
     "3 LOAD_NAME 0 (c)\n"
     "6 GET_ITER\n"
     "7 FOR_ITER 16 (to 26)\n"
     "10 UNPACK_SEQUENCE 2\n"
     "13 STORE_NAME 1 (a)\n"
     "16 STORE_NAME 2 (b)\n"
     "19 LOAD_NAME 3 (d)\n"
     "22 POP_TOP\n"
     "23 JUMP_ABSOLUTE 7\n"
     "26 POP_BLOCK\n"
     "27 LOAD_NAME 4 (e)\n"
     "30 POP_TOP\n"
     "31 LOAD_CONST 0 (None)\n"
     "34 RETURN_VALUE\n",
     "(None,)", "('c', 'a', 'b', 'd', 'e')", "('a', 'b')", "()", "()", 0, 64, 3, "(7,0) (12,1) (8,2)"},
    {"try:\n"
     "    a\n"
     "finally:\n"
     "    b\n", kFile, 1, "",
     "0 SETUP_FINALLY 8 (to 11)\n"
     "3 LOAD_NAME 0 (a)\n"
     "6 POP_TOP\n"
     "7 POP_BLOCK\n"
     "8 LOAD_CONST 0 (None)\n"
     "11 LOAD_NAME 1 (b)\n"
     "14 POP_TOP\n"
     "15 END_FINALLY\n"
     "16 LOAD_CONST 0 (None)\n"
     "19 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "()", "()", "()", 0, 64, 4, "(3,1) (8,1) (0,1)"},
    {"try:\n"
     "    a\n"
     "except E:\n"
     "    b\n"
     "except (F, G), e:\n"
     "    c\n"
     "except:\n"
     "    d\n"
     "else:\n"
     "    f\n", kFile, 1, "",
     "0 SETUP_EXCEPT 8 (to 11)\n"
     "3 LOAD_NAME 0 (a)\n"
     "6 POP_TOP\n"
     "7 POP_BLOCK\n"
     "8 JUMP_FORWARD 63 (to 74)\n"
     "11 DUP_TOP\n"
     "12 LOAD_NAME 1 (E)\n"
     "15 COMPARE_OP 10 (exception match)\n"
     "18 JUMP_IF_FALSE 11 (to 32)\n"
     "21 POP_TOP\n"
     "22 POP_TOP\n"
     "23 POP_TOP\n"
     "24 POP_TOP\n"
     "25 LOAD_NAME 2 (b)\n"
     "28 POP_TOP\n"
     "29 JUMP_FORWARD 46 (to 78)\n"
     "32 POP_TOP\n"
     "33 DUP_TOP\n"
     "34 LOAD_NAME 3 (F)\n"
     "37 LOAD_NAME 4 (G)\n"
     "40 BUILD_TUPLE 2\n"
     "43 COMPARE_OP 10 (exception match)\n"
     "46 JUMP_IF_FALSE 13 (to 62)\n"
     "49 POP_TOP\n"
     "50 POP_TOP\n"
     "51 STORE_NAME 5 (e)\n"
     "54 POP_TOP\n"
     "55 LOAD_NAME 6 (c)\n"
     "58 POP_TOP\n"
     "59 JUMP_FORWARD 16 (to 78)\n"
     "62 POP_TOP\n"
     "63 POP_TOP\n"
     "64 POP_TOP\n"
     "65 POP_TOP\n"
     "66 LOAD_NAME 7 (d)\n"
     "69 POP_TOP\n"
     "70 JUMP_FORWARD 5 (to 78)\n"
     "73 END_FINALLY\n"
     "74 LOAD_NAME 8 (f)\n"
     "77 POP_TOP\n"
     "78 LOAD_CONST 0 (None)\n"
     "81 RETURN_VALUE\n",
     "(None,)", "('a', 'E', 'b', 'F', 'G', 'e', 'c', 'd', 'f')", "('e',)", "()", "()", 0, 64, 6, "(3,1) (8,1) (14,1) (8,1) (22,1) (8,1) (3,1) (8,2)"},

    {"x[1:2:3] = y\n"
     "del x[a, b]\n"
     "x[...] = 1\n", kFile, 1, "",
     "0 LOAD_NAME 0 (y)\n"
     "3 LOAD_NAME 1 (x)\n"
     "6 LOAD_CONST 0 (1)\n"
     "9 LOAD_CONST 1 (2)\n"
     "12 LOAD_CONST 2 (3)\n"
     "15 BUILD_SLICE 3\n"
     "18 STORE_SUBSCR\n"
     "19 LOAD_NAME 1 (x)\n"
     "22 LOAD_NAME 2 (a)\n"
     "25 LOAD_NAME 3 (b)\n"
     "28 BUILD_TUPLE 2\n"
     "31 DELETE_SUBSCR\n"
     "32 LOAD_CONST 0 (1)\n"
     "35 LOAD_NAME 1 (x)\n"
     "38 LOAD_CONST 3 (Ellipsis)\n"
     "41 STORE_SUBSCR\n"
     "42 LOAD_CONST 4 (None)\n"
     "45 RETURN_VALUE\n",
     "(1, 2, 3, Ellipsis, None)", "('y', 'x', 'a', 'b')", "()", "()", "()", 0, 64, 5, "(19,1) (13,1)"},
    {"x = 1; y\n", kSingle, 1, "",
     "0 LOAD_CONST 0 (1)\n"
     "3 STORE_NAME 0 (x)\n"
     "6 LOAD_NAME 1 (y)\n"
     "9 PRINT_EXPR\n"
     "10 LOAD_CONST 1 (None)\n"
     "13 RETURN_VALUE\n",
     "(1, None)", "('x', 'y')", "('x',)", "()", "()", 0, 64, 1, ""},

};

// Functions, classes, closures, generators and the other kinds of block.
const CodeCase definition_cases[] = {
    {"@d1\n"
     "@d2.e(1)\n"
     "def f(a, (b, c), d=1, *e, **g):\n"
     "    \"doc\"\n"
     "    return b\n", kFile, 1, "",
     "0 LOAD_NAME 0 (d1)\n"
     "3 LOAD_NAME 1 (d2)\n"
     "6 LOAD_ATTR 2 (e)\n"
     "9 LOAD_CONST 0 (1)\n"
     "12 CALL_FUNCTION 1\n"
     "15 LOAD_CONST 0 (1)\n"
     "18 LOAD_CONST 1 (code f)\n"
     "21 MAKE_FUNCTION 1\n"
     "24 CALL_FUNCTION 1\n"
     "27 CALL_FUNCTION 1\n"
     "30 STORE_NAME 3 (f)\n"
     "33 LOAD_CONST 2 (None)\n"
     "36 RETURN_VALUE\n",
     "(1, <code f>, None)", "('d1', 'd2', 'e', 'f')", "('f',)", "()", "()", 0, 64, 4, ""},
    {"@d1\n"
     "@d2.e(1)\n"
     "def f(a, (b, c), d=1, *e, **g):\n"
     "    \"doc\"\n"
     "    return b\n", kFile, 1, "0",
     "0 LOAD_FAST 1 (.2)\n"
     "3 UNPACK_SEQUENCE 2\n"
     "6 STORE_FAST 5 (b)\n"
     "9 STORE_FAST 6 (c)\n"
     "12 LOAD_FAST 5 (b)\n"
     "15 RETURN_VALUE\n",
     "('doc', None)", "('b', 'c')", "('a', '.2', 'd', 'e', 'g', 'b', 'c')", "()", "()", 3, 79, 2, "(12,3) (0,1)"},
    {"def f():\n"
     "    global x\n"
     "    x = y\n"
     "    del x\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    global x\n"
     "    x = y\n"
     "    del x\n", kFile, 1, "0",
     "0 LOAD_GLOBAL 0 (y)\n"
     "3 STORE_GLOBAL 1 (x)\n"
     "6 DELETE_GLOBAL 1 (x)\n"
     "9 LOAD_CONST 0 (None)\n"
     "12 RETURN_VALUE\n",
     "(None,)", "('y', 'x')", "()", "()", "()", 0, 67, 1, "(0,1) (0,1) (6,1)"},
    {"def f(a):\n"
     "    def g(b):\n"
     "        def h():\n"
     "            return a + b\n"
     "        return h\n"
     "    return g\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f(a):\n"
     "    def g(b):\n"
     "        def h():\n"
     "            return a + b\n"
     "        return h\n"
     "    return g\n", kFile, 1, "0",
     "0 LOAD_CLOSURE 0 (a)\n"
     "3 LOAD_CONST 1 (code g)\n"
     "6 MAKE_CLOSURE 0\n"
     "9 STORE_FAST 1 (g)\n"
     "12 LOAD_FAST 1 (g)\n"
     "15 RETURN_VALUE\n",
     "(None, <code g>)", "('g',)", "('a', 'g')", "('a',)", "()", 1, 3, 2, "(0,1) (12,4)"},
    {"def f(a):\n"
     "    def g(b):\n"
     "        def h():\n"
     "            return a + b\n"
     "        return h\n"
     "    return g\n", kFile, 1, "0.0",
     "0 LOAD_CLOSURE 1 (a)\n"
     "3 LOAD_CLOSURE 0 (b)\n"
     "6 LOAD_CONST 1 (code h)\n"
     "9 MAKE_CLOSURE 0\n"
     "12 STORE_FAST 1 (h)\n"
     "15 LOAD_FAST 1 (h)\n"
     "18 RETURN_VALUE\n",
     "(None, <code h>)", "('h',)", "('b', 'h')", "('b',)", "('a',)", 1, 3, 3, "(0,1) (15,2)"},
    {"def f(a):\n"
     "    def g(b):\n"
     "        def h():\n"
     "            return a + b\n"
     "        return h\n"
     "    return g\n", kFile, 1, "0.0.0",
     "0 LOAD_DEREF 0 (a)\n"
     "3 LOAD_DEREF 1 (b)\n"
     "6 BINARY_ADD\n"
     "7 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "()", "()", "('a', 'b')", 0, 3, 2, "(0,1)"},
    {"def f():\n"
     "    yield 1\n"
     "    return\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    yield 1\n"
     "    return\n", kFile, 1, "0",
     "0 LOAD_CONST 1 (1)\n"
     "3 YIELD_VALUE\n"
     "4 LOAD_CONST 0 (None)\n"
     "7 RETURN_VALUE\n",
     "(None, 1)", "()", "()", "()", "()", 0, 99, 1, "(0,1) (4,1)"},
    {"def f():\n"
     "    return 1\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    return 1\n", kFile, 1, "0",
     "0 LOAD_CONST 1 (1)\n"
     "3 RETURN_VALUE\n",
     "(None, 1)", "()", "()", "()", "()", 0, 67, 1, "(0,1)"},
    {"def f(a, b):\n"
     "    return lambda: a + b\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f(a, b):\n"
     "    return lambda: a + b\n", kFile, 1, "0",
     "0 LOAD_CLOSURE 0 (a)\n"
     "3 LOAD_CLOSURE 1 (b)\n"
     "6 LOAD_CONST 1 (code <lambda>)\n"
     "9 MAKE_CLOSURE 0\n"
     "12 RETURN_VALUE\n",
     "(None, <code <lambda>>)", "()", "('a', 'b')", "('a', 'b')", "()", 2, 3, 3, "(0,1)"},
    {"def f(a, b):\n"
     "    return lambda: a + b\n", kFile, 1, "0.0",
     "0 LOAD_DEREF 0 (a)\n"
     "3 LOAD_DEREF 1 (b)\n"
     "6 BINARY_ADD\n"
     "7 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "()", "()", "('a', 'b')", 0, 3, 2, ""},
    {"class C:\n"
     "    pass\n", kFile, 1, "",
     "0 LOAD_CONST 0 ('C')\n"
     "3 BUILD_TUPLE 0\n"
     "6 LOAD_CONST 1 (code C)\n"
     "9 MAKE_FUNCTION 0\n"
     "12 CALL_FUNCTION 0\n"
     "15 BUILD_CLASS\n"
     "16 STORE_NAME 0 (C)\n"
     "19 LOAD_CONST 2 (None)\n"
     "22 RETURN_VALUE\n",
     "('C', <code C>, None)", "('C',)", "('C',)", "()", "()", 0, 64, 3, ""},
    {"class C:\n"
     "    pass\n", kFile, 1, "0",
     "0 LOAD_GLOBAL 0 (__name__)\n"
     "3 STORE_NAME 1 (__module__)\n"
     "6 LOAD_LOCALS\n"
     "7 RETURN_VALUE\n",
     "(None,)", "('__name__', '__module__')", "()", "()", "()", 0, 66, 1, "(6,1)"},
    {"class C(A, B):\n"
     "    x = 1\n"
     "    def m(self):\n"
     "        return x\n", kFile, 1, "",
     "0 LOAD_CONST 0 ('C')\n"
     "3 LOAD_NAME 0 (A)\n"
     "6 LOAD_NAME 1 (B)\n"
     "9 BUILD_TUPLE 2\n"
     "12 LOAD_CONST 1 (code C)\n"
     "15 MAKE_FUNCTION 0\n"
     "18 CALL_FUNCTION 0\n"
     "21 BUILD_CLASS\n"
     "22 STORE_NAME 2 (C)\n"
     "25 LOAD_CONST 2 (None)\n"
     "28 RETURN_VALUE\n",
     "('C', <code C>, None)", "('A', 'B', 'C')", "('C',)", "()", "()", 0, 64, 3, ""},
    {"class C(A, B):\n"
     "    x = 1\n"
     "    def m(self):\n"
     "        return x\n", kFile, 1, "0",
     "0 LOAD_GLOBAL 0 (__name__)\n"
     "3 STORE_NAME 1 (__module__)\n"
     "6 LOAD_CONST 1 (1)\n"
     "9 STORE_NAME 2 (x)\n"
     "12 LOAD_CONST 2 (code m)\n"
     "15 MAKE_FUNCTION 0\n"
     "18 STORE_NAME 3 (m)\n"
     "21 LOAD_LOCALS\n"
     "22 RETURN_VALUE\n",
     "(None, 1, <code m>)", "('__name__', '__module__', 'x', 'm')", "()", "()", "()", 0, 66, 1, "(6,1) (6,1)"},
    {"class C(A, B):\n"
     "    x = 1\n"
     "    def m(self):\n"
     "        return x\n", kFile, 1, "0.0",
     "0 LOAD_GLOBAL 0 (x)\n"
     "3 RETURN_VALUE\n",
     "(None,)", "('x',)", "('self',)", "()", "()", 1, 67, 1, "(0,1)"},
    {"def f():\n"
     "    x = 1\n"
     "    class C:\n"
     "        y = x\n"
     "        def m(self):\n"
     "            return x\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    x = 1\n"
     "    class C:\n"
     "        y = x\n"
     "        def m(self):\n"
     "            return x\n", kFile, 1, "0",
     "0 LOAD_CONST 1 (1)\n"
     "3 STORE_DEREF 0 (x)\n"
     "6 LOAD_CONST 2 ('C')\n"
     "9 BUILD_TUPLE 0\n"
     "12 LOAD_CLOSURE 0 (x)\n"
     "15 LOAD_CONST 3 (code C)\n"
     "18 MAKE_CLOSURE 0\n"
     "21 CALL_FUNCTION 0\n"
     "24 BUILD_CLASS\n"
     "25 STORE_FAST 1 (C)\n"
     "28 LOAD_CONST 0 (None)\n"
     "31 RETURN_VALUE\n",
     "(None, 1, 'C', <code C>)", "('x', 'C')", "('x', 'C')", "('x',)", "()", 0, 3, 4, "(0,1) (6,1)"},
    {"def f():\n"
     "    x = 1\n"
     "    class C:\n"
     "        y = x\n"
     "        def m(self):\n"
     "            return x\n", kFile, 1, "0.0",
     "0 LOAD_GLOBAL 0 (__name__)\n"
     "3 STORE_NAME 1 (__module__)\n"
     "6 LOAD_DEREF 0 (x)\n"
     "9 STORE_NAME 3 (y)\n"
     "12 LOAD_CLOSURE 0 (x)\n"
     "15 LOAD_CONST 1 (code m)\n"
     "18 MAKE_CLOSURE 0\n"
     "21 STORE_NAME 4 (m)\n"
     "24 LOAD_LOCALS\n"
     "25 RETURN_VALUE\n",
     "(None, <code m>)", "('__name__', '__module__', 'x', 'y', 'm')", "()", "()", "('x',)", 0, 2, 2, "(6,1) (6,1)"},
    {"def f():\n"
     "    x = 1\n"
     "    class C:\n"
     "        y = x\n"
     "        def m(self):\n"
     "            return x\n", kFile, 1, "0.0.0",
     "0 LOAD_DEREF 0 (x)\n"
     "3 RETURN_VALUE\n",
     "(None,)", "('x',)", "('self',)", "()", "('x',)", 1, 3, 1, "(0,1)"},
    {"def f():\n"
     "    exec \"x\"\n"
     "    return y\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    exec \"x\"\n"
     "    return y\n", kFile, 1, "0",
     "0 LOAD_CONST 1 ('x')\n"
     "3 LOAD_CONST 0 (None)\n"
     "6 DUP_TOP\n"
     "7 EXEC_STMT\n"
     "8 LOAD_NAME 0 (y)\n"
     "11 RETURN_VALUE\n",
     "(None, 'x')", "('y',)", "()", "()", "()", 0, 66, 3, "(0,1) (8,1)"},
    {"def f():\n"
     "    from m import *\n"
     "    return y\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    from m import *\n"
     "    return y\n", kFile, 1, "0",
     "0 LOAD_CONST 1 (('*',))\n"
     "3 IMPORT_NAME 0 (m)\n"
     "6 IMPORT_STAR\n"
     "7 LOAD_NAME 1 (y)\n"
     "10 RETURN_VALUE\n",
     "(None, ('*',))", "('m', 'y')", "()", "()", "()", 0, 66, 1, "(0,1) (7,1)"},
    {"def f():\n"
     "    if 0:\n"
     "        yield 1\n"
     "    x = [i for i in y]\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    if 0:\n"
     "        yield 1\n"
     "    x = [i for i in y]\n", kFile, 1, "0",
     "0 BUILD_LIST 0\n"
     "3 DUP_TOP\n"
     "4 STORE_FAST 0 (_[1])\n"
     "7 LOAD_GLOBAL 1 (y)\n"
     "10 GET_ITER\n"
     "11 FOR_ITER 13 (to 27)\n"
     "14 STORE_FAST 1 (i)\n"
     "17 LOAD_FAST 0 (_[1])\n"
     "20 LOAD_FAST 1 (i)\n"
     "23 LIST_APPEND\n"
     "24 JUMP_ABSOLUTE 11\n"
     "27 DELETE_FAST 0 (_[1])\n"
     "30 STORE_FAST 2 (x)\n"
     "33 LOAD_CONST 0 (None)\n"
     "36 RETURN_VALUE\n",
     "(None,)", "('_[1]', 'y', 'i', 'x')", "('_[1]', 'i', 'x')", "()", "()", 0, 99, 4, "(0,1) (0,2)"},
    {"\"\"\"mod doc\"\"\"\n"
     "x = 1\n", kFile, 1, "",
     "0 LOAD_CONST 0 ('mod doc')\n"
     "3 STORE_NAME 0 (__doc__)\n"
     "6 LOAD_CONST 1 (1)\n"
     "9 STORE_NAME 1 (x)\n"
     "12 LOAD_CONST 2 (None)\n"
     "15 RETURN_VALUE\n",
     "('mod doc', 1, None)", "('__doc__', 'x')", "('x',)", "()", "()", 0, 64, 1, "(6,1)"},
    {"x\n", kSingle, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 PRINT_EXPR\n"
     "4 LOAD_CONST 0 (None)\n"
     "7 RETURN_VALUE\n",
     "(None,)", "('x',)", "()", "()", "()", 0, 64, 1, ""},
    {"if a:\n"
     "    print b\n"
     "\n", kSingle, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 JUMP_IF_FALSE 9 (to 15)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (b)\n"
     "10 PRINT_ITEM\n"
     "11 PRINT_NEWLINE\n"
     "12 JUMP_FORWARD 1 (to 16)\n"
     "15 POP_TOP\n"
     "16 LOAD_CONST 0 (None)\n"
     "19 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "()", "()", "()", 0, 64, 1, "(7,1)"},
    {"x, y\n", kEval, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 LOAD_NAME 1 (y)\n"
     "6 BUILD_TUPLE 2\n"
     "9 RETURN_VALUE\n",
     "()", "('x', 'y')", "()", "()", "()", 0, 64, 2, ""},

    {"def f(zz, aa, *mm):\n"
     "    def g():\n"
     "        return mm, aa, zz\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f(zz, aa, *mm):\n"
     "    def g():\n"
     "        return mm, aa, zz\n", kFile, 1, "0",
     "0 LOAD_CLOSURE 2 (mm)\n"
     "3 LOAD_CLOSURE 1 (aa)\n"
     "6 LOAD_CLOSURE 0 (zz)\n"
     "9 LOAD_CONST 1 (code g)\n"
     "12 MAKE_CLOSURE 0\n"
     "15 STORE_FAST 3 (g)\n"
     "18 LOAD_CONST 0 (None)\n"
     "21 RETURN_VALUE\n",
     "(None, <code g>)", "('g',)", "('zz', 'aa', 'mm', 'g')", "('zz', 'aa', 'mm')", "()", 2, 7, 4, "(0,1)"},
    {"def f(zz, aa, *mm):\n"
     "    def g():\n"
     "        return mm, aa, zz\n", kFile, 1, "0.0",
     "0 LOAD_DEREF 0 (mm)\n"
     "3 LOAD_DEREF 1 (aa)\n"
     "6 LOAD_DEREF 2 (zz)\n"
     "9 BUILD_TUPLE 3\n"
     "12 RETURN_VALUE\n",
     "(None,)", "('mm', 'aa', 'zz')", "()", "()", "('mm', 'aa', 'zz')", 0, 3, 3, "(0,1)"},
};

// What the optimiser rewrites: each source as generated and as optimised.
const CodeCase optimiser_cases[] = {
    {"x = (1, 2, 3)\n"
     "y = (1, y)\n"
     "z = ()\n", kFile, 0, "",
     "0 LOAD_CONST 0 (1)\n"
     "3 LOAD_CONST 1 (2)\n"
     "6 LOAD_CONST 2 (3)\n"
     "9 BUILD_TUPLE 3\n"
     "12 STORE_NAME 0 (x)\n"
     "15 LOAD_CONST 0 (1)\n"
     "18 LOAD_NAME 1 (y)\n"
     "21 BUILD_TUPLE 2\n"
     "24 STORE_NAME 1 (y)\n"
     "27 BUILD_TUPLE 0\n"
     "30 STORE_NAME 2 (z)\n"
     "33 LOAD_CONST 3 (None)\n"
     "36 RETURN_VALUE\n",
     "(1, 2, 3, None)", "('x', 'y', 'z')", "('y', 'x', 'z')", "()", "()", 0, 64, 3, "(15,1) (12,1)"},
    {"x = (1, 2)\n"
     "y = (1, 2)\n", kFile, 0, "",
     "0 LOAD_CONST 0 (1)\n"
     "3 LOAD_CONST 1 (2)\n"
     "6 BUILD_TUPLE 2\n"
     "9 STORE_NAME 0 (x)\n"
     "12 LOAD_CONST 0 (1)\n"
     "15 LOAD_CONST 1 (2)\n"
     "18 BUILD_TUPLE 2\n"
     "21 STORE_NAME 1 (y)\n"
     "24 LOAD_CONST 2 (None)\n"
     "27 RETURN_VALUE\n",
     "(1, 2, None)", "('x', 'y')", "('y', 'x')", "()", "()", 0, 64, 2, "(12,1)"},
    {"a, b = b, a\n"
     "a, b, c = c, b, a\n"
     "[a] = [b]\n"
     "a, b, c, d = d, c, b, a\n", kFile, 0, "",
     "0 LOAD_NAME 0 (b)\n"
     "3 LOAD_NAME 1 (a)\n"
     "6 BUILD_TUPLE 2\n"
     "9 UNPACK_SEQUENCE 2\n"
     "12 STORE_NAME 1 (a)\n"
     "15 STORE_NAME 0 (b)\n"
     "18 LOAD_NAME 2 (c)\n"
     "21 LOAD_NAME 0 (b)\n"
     "24 LOAD_NAME 1 (a)\n"
     "27 BUILD_TUPLE 3\n"
     "30 UNPACK_SEQUENCE 3\n"
     "33 STORE_NAME 1 (a)\n"
     "36 STORE_NAME 0 (b)\n"
     "39 STORE_NAME 2 (c)\n"
     "42 LOAD_NAME 0 (b)\n"
     "45 BUILD_LIST 1\n"
     "48 UNPACK_SEQUENCE 1\n"
     "51 STORE_NAME 1 (a)\n"
     "54 LOAD_NAME 3 (d)\n"
     "57 LOAD_NAME 2 (c)\n"
     "60 LOAD_NAME 0 (b)\n"
     "63 LOAD_NAME 1 (a)\n"
     "66 BUILD_TUPLE 4\n"
     "69 UNPACK_SEQUENCE 4\n"
     "72 STORE_NAME 1 (a)\n"
     "75 STORE_NAME 0 (b)\n"
     "78 STORE_NAME 2 (c)\n"
     "81 STORE_NAME 3 (d)\n"
     "84 LOAD_CONST 0 (None)\n"
     "87 RETURN_VALUE\n",
     "(None,)", "('b', 'a', 'c', 'd')", "('a', 'c', 'b', 'd')", "()", "()", 0, 64, 4, "(18,1) (24,1) (12,1)"},
    {"if not x:\n"
     "    y\n", kFile, 0, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 UNARY_NOT\n"
     "4 JUMP_IF_FALSE 8 (to 15)\n"
     "7 POP_TOP\n"
     "8 LOAD_NAME 1 (y)\n"
     "11 POP_TOP\n"
     "12 JUMP_FORWARD 1 (to 16)\n"
     "15 POP_TOP\n"
     "16 LOAD_CONST 0 (None)\n"
     "19 RETURN_VALUE\n",
     "(None,)", "('x', 'y')", "()", "()", "()", 0, 64, 1, "(8,1)"},
    {"not a in b, not a is not b\n", kFile, 0, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 LOAD_NAME 1 (b)\n"
     "6 COMPARE_OP 6 (in)\n"
     "9 UNARY_NOT\n"
     "10 LOAD_NAME 0 (a)\n"
     "13 LOAD_NAME 1 (b)\n"
     "16 COMPARE_OP 9 (is not)\n"
     "19 UNARY_NOT\n"
     "20 BUILD_TUPLE 2\n"
     "23 POP_TOP\n"
     "24 LOAD_CONST 0 (None)\n"
     "27 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "()", "()", "()", 0, 64, 3, ""},
    {"while 1:\n"
     "    f()\n", kFile, 0, "",
     "0 SETUP_LOOP 19 (to 22)\n"
     "3 LOAD_CONST 0 (1)\n"
     "6 JUMP_IF_FALSE 11 (to 20)\n"
     "9 POP_TOP\n"
     "10 LOAD_NAME 0 (f)\n"
     "13 CALL_FUNCTION 0\n"
     "16 POP_TOP\n"
     "17 JUMP_ABSOLUTE 3\n"
     "20 POP_TOP\n"
     "21 POP_BLOCK\n"
     "22 LOAD_CONST 1 (None)\n"
     "25 RETURN_VALUE\n",
     "(1, None)", "('f',)", "()", "()", "()", 0, 64, 1, "(3,0) (7,1)"},
    {"while 0:\n"
     "    f()\n", kFile, 0, "",
     "0 SETUP_LOOP 19 (to 22)\n"
     "3 LOAD_CONST 0 (0)\n"
     "6 JUMP_IF_FALSE 11 (to 20)\n"
     "9 POP_TOP\n"
     "10 LOAD_NAME 0 (f)\n"
     "13 CALL_FUNCTION 0\n"
     "16 POP_TOP\n"
     "17 JUMP_ABSOLUTE 3\n"
     "20 POP_TOP\n"
     "21 POP_BLOCK\n"
     "22 LOAD_CONST 1 (None)\n"
     "25 RETURN_VALUE\n",
     "(0, None)", "('f',)", "()", "()", "()", 0, 64, 1, "(3,0) (7,1)"},
    {"def f():\n"
     "    x = None\n", kFile, 0, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    x = None\n", kFile, 0, "0",
     "0 LOAD_GLOBAL 0 (None)\n"
     "3 STORE_FAST 0 (x)\n"
     "6 LOAD_CONST 0 (None)\n"
     "9 RETURN_VALUE\n",
     "(None,)", "('None', 'x')", "('x',)", "()", "()", 0, 67, 1, "(0,1)"},
    {"None\n", kEval, 0, "",
     "0 LOAD_NAME 0 (None)\n"
     "3 RETURN_VALUE\n",
     "()", "('None',)", "()", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    return 1\n", kFile, 0, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    return 1\n", kFile, 0, "0",
     "0 LOAD_CONST 1 (1)\n"
     "3 RETURN_VALUE\n"
     "4 LOAD_CONST 0 (None)\n"
     "7 RETURN_VALUE\n",
     "(None, 1)", "()", "()", "()", "()", 0, 67, 1, "(0,1)"},
    {"a and b or c\n", kEval, 0, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 JUMP_IF_FALSE 4 (to 10)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (b)\n"
     "10 JUMP_IF_TRUE 4 (to 17)\n"
     "13 POP_TOP\n"
     "14 LOAD_NAME 2 (c)\n"
     "17 RETURN_VALUE\n",
     "()", "('a', 'b', 'c')", "()", "()", "()", 0, 64, 1, ""},
    {"for x in y:\n"
     "    if x:\n"
     "        continue\n", kFile, 0, "",
     "0 SETUP_LOOP 28 (to 31)\n"
     "3 LOAD_NAME 0 (y)\n"
     "6 GET_ITER\n"
     "7 FOR_ITER 20 (to 30)\n"
     "10 STORE_NAME 1 (x)\n"
     "13 LOAD_NAME 1 (x)\n"
     "16 JUMP_IF_FALSE 7 (to 26)\n"
     "19 POP_TOP\n"
     "20 JUMP_ABSOLUTE 7\n"
     "23 JUMP_FORWARD 1 (to 27)\n"
     "26 POP_TOP\n"
     "27 JUMP_ABSOLUTE 7\n"
     "30 POP_BLOCK\n"
     "31 LOAD_CONST 0 (None)\n"
     "34 RETURN_VALUE\n",
     "(None,)", "('y', 'x')", "('x',)", "()", "()", 0, 64, 2, "(7,0) (6,1) (7,1)"},
    {"x = ((1, 2), 3)\n", kFile, 0, "",
     "0 LOAD_CONST 0 (1)\n"
     "3 LOAD_CONST 1 (2)\n"
     "6 BUILD_TUPLE 2\n"
     "9 LOAD_CONST 2 (3)\n"
     "12 BUILD_TUPLE 2\n"
     "15 STORE_NAME 0 (x)\n"
     "18 LOAD_CONST 3 (None)\n"
     "21 RETURN_VALUE\n",
     "(1, 2, 3, None)", "('x',)", "('x',)", "()", "()", 0, 64, 2, ""},

    {"x = (1, 2, 3)\n"
     "y = (1, y)\n"
     "z = ()\n", kFile, 1, "",
     "0 LOAD_CONST 4 ((1, 2, 3))\n"
     "3 STORE_NAME 0 (x)\n"
     "6 LOAD_CONST 0 (1)\n"
     "9 LOAD_NAME 1 (y)\n"
     "12 BUILD_TUPLE 2\n"
     "15 STORE_NAME 1 (y)\n"
     "18 BUILD_TUPLE 0\n"
     "21 STORE_NAME 2 (z)\n"
     "24 LOAD_CONST 3 (None)\n"
     "27 RETURN_VALUE\n",
     "(1, 2, 3, None, (1, 2, 3))", "('x', 'y', 'z')", "('y', 'x', 'z')", "()", "()", 0, 64, 3, "(6,1) (12,1)"},
    {"x = (1, 2)\n"
     "y = (1, 2)\n", kFile, 1, "",
     "0 LOAD_CONST 3 ((1, 2))\n"
     "3 STORE_NAME 0 (x)\n"
     "6 LOAD_CONST 4 ((1, 2))\n"
     "9 STORE_NAME 1 (y)\n"
     "12 LOAD_CONST 2 (None)\n"
     "15 RETURN_VALUE\n",
     "(1, 2, None, (1, 2), (1, 2))", "('x', 'y')", "('y', 'x')", "()", "()", 0, 64, 2, "(6,1)"},
    {"a, b = b, a\n"
     "a, b, c = c, b, a\n"
     "[a] = [b]\n"
     "a, b, c, d = d, c, b, a\n", kFile, 1, "",
     "0 LOAD_NAME 0 (b)\n"
     "3 LOAD_NAME 1 (a)\n"
     "6 ROT_TWO\n"
     "7 STORE_NAME 1 (a)\n"
     "10 STORE_NAME 0 (b)\n"
     "13 LOAD_NAME 2 (c)\n"
     "16 LOAD_NAME 0 (b)\n"
     "19 LOAD_NAME 1 (a)\n"
     "22 ROT_THREE\n"
     "23 ROT_TWO\n"
     "24 STORE_NAME 1 (a)\n"
     "27 STORE_NAME 0 (b)\n"
     "30 STORE_NAME 2 (c)\n"
     "33 LOAD_NAME 0 (b)\n"
     "36 STORE_NAME 1 (a)\n"
     "39 LOAD_NAME 3 (d)\n"
     "42 LOAD_NAME 2 (c)\n"
     "45 LOAD_NAME 0 (b)\n"
     "48 LOAD_NAME 1 (a)\n"
     "51 BUILD_TUPLE 4\n"
     "54 UNPACK_SEQUENCE 4\n"
     "57 STORE_NAME 1 (a)\n"
     "60 STORE_NAME 0 (b)\n"
     "63 STORE_NAME 2 (c)\n"
     "66 STORE_NAME 3 (d)\n"
     "69 LOAD_CONST 0 (None)\n"
     "72 RETURN_VALUE\n",
     "(None,)", "('b', 'a', 'c', 'd')", "('a', 'c', 'b', 'd')", "()", "()", 0, 64, 4, "(13,1) (20,1) (6,1)"},
    {"if not x:\n"
     "    y\n", kFile, 1, "",
     "0 LOAD_NAME 0 (x)\n"
     "3 JUMP_IF_TRUE 8 (to 14)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (y)\n"
     "10 POP_TOP\n"
     "11 JUMP_FORWARD 1 (to 15)\n"
     "14 POP_TOP\n"
     "15 LOAD_CONST 0 (None)\n"
     "18 RETURN_VALUE\n",
     "(None,)", "('x', 'y')", "()", "()", "()", 0, 64, 1, "(7,1)"},
    {"not a in b, not a is not b\n", kFile, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 LOAD_NAME 1 (b)\n"
     "6 COMPARE_OP 7 (not in)\n"
     "9 LOAD_NAME 0 (a)\n"
     "12 LOAD_NAME 1 (b)\n"
     "15 COMPARE_OP 8 (is)\n"
     "18 BUILD_TUPLE 2\n"
     "21 POP_TOP\n"
     "22 LOAD_CONST 0 (None)\n"
     "25 RETURN_VALUE\n",
     "(None,)", "('a', 'b')", "()", "()", "()", 0, 64, 3, ""},
    {"while 1:\n"
     "    f()\n", kFile, 1, "",
     "0 SETUP_LOOP 12 (to 15)\n"
     "3 LOAD_NAME 0 (f)\n"
     "6 CALL_FUNCTION 0\n"
     "9 POP_TOP\n"
     "10 JUMP_ABSOLUTE 3\n"
     "13 POP_TOP\n"
     "14 POP_BLOCK\n"
     "15 LOAD_CONST 1 (None)\n"
     "18 RETURN_VALUE\n",
     "(1, None)", "('f',)", "()", "()", "()", 0, 64, 1, "(3,0) (0,1)"},
    {"while 0:\n"
     "    f()\n", kFile, 1, "",
     "0 SETUP_LOOP 19 (to 22)\n"
     "3 LOAD_CONST 0 (0)\n"
     "6 JUMP_IF_FALSE 11 (to 20)\n"
     "9 POP_TOP\n"
     "10 LOAD_NAME 0 (f)\n"
     "13 CALL_FUNCTION 0\n"
     "16 POP_TOP\n"
     "17 JUMP_ABSOLUTE 3\n"
     "20 POP_TOP\n"
     "21 POP_BLOCK\n"
     "22 LOAD_CONST 1 (None)\n"
     "25 RETURN_VALUE\n",
     "(0, None)", "('f',)", "()", "()", "()", 0, 64, 1, "(3,0) (7,1)"},
    {"def f():\n"
     "    x = None\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    x = None\n", kFile, 1, "0",
     "0 LOAD_CONST 0 (None)\n"
     "3 STORE_FAST 0 (x)\n"
     "6 LOAD_CONST 0 (None)\n"
     "9 RETURN_VALUE\n",
     "(None,)", "('None', 'x')", "('x',)", "()", "()", 0, 67, 1, "(0,1)"},
    {"None\n", kEval, 1, "",
     "0 LOAD_NAME 0 (None)\n"
     "3 RETURN_VALUE\n",
     "()", "('None',)", "()", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    return 1\n", kFile, 1, "",
     "0 LOAD_CONST 0 (code f)\n"
     "3 MAKE_FUNCTION 0\n"
     "6 STORE_NAME 0 (f)\n"
     "9 LOAD_CONST 1 (None)\n"
     "12 RETURN_VALUE\n",
     "(<code f>, None)", "('f',)", "('f',)", "()", "()", 0, 64, 1, ""},
    {"def f():\n"
     "    return 1\n", kFile, 1, "0",
     "0 LOAD_CONST 1 (1)\n"
     "3 RETURN_VALUE\n",
     "(None, 1)", "()", "()", "()", "()", 0, 67, 1, "(0,1)"},
    {"a and b or c\n", kEval, 1, "",
     "0 LOAD_NAME 0 (a)\n"
     "3 JUMP_IF_FALSE 7 (to 13)\n"
     "6 POP_TOP\n"
     "7 LOAD_NAME 1 (b)\n"
     "10 JUMP_IF_TRUE 4 (to 17)\n"
     "13 POP_TOP\n"
     "14 LOAD_NAME 2 (c)\n"
     "17 RETURN_VALUE\n",
     "()", "('a', 'b', 'c')", "()", "()", "()", 0, 64, 1, ""},
    {"for x in y:\n"
     "    if x:\n"
     "        continue\n", kFile, 1, "",
     "0 SETUP_LOOP 28 (to 31)\n"
     "3 LOAD_NAME 0 (y)\n"
     "6 GET_ITER\n"
     "7 FOR_ITER 20 (to 30)\n"
     "10 STORE_NAME 1 (x)\n"
     "13 LOAD_NAME 1 (x)\n"
     "16 JUMP_IF_FALSE 7 (to 26)\n"
     "19 POP_TOP\n"
     "20 JUMP_ABSOLUTE 7\n"
     "23 JUMP_ABSOLUTE 7\n"
     "26 POP_TOP\n"
     "27 JUMP_ABSOLUTE 7\n"
     "30 POP_BLOCK\n"
     "31 LOAD_CONST 0 (None)\n"
     "34 RETURN_VALUE\n",
     "(None,)", "('y', 'x')", "('x',)", "()", "()", 0, 64, 2, "(7,0) (6,1) (7,1)"},
    {"x = ((1, 2), 3)\n", kFile, 1, "",
     "0 LOAD_CONST 5 (((1, 2), 3))\n"
     "3 STORE_NAME 0 (x)\n"
     "6 LOAD_CONST 3 (None)\n"
     "9 RETURN_VALUE\n",
     "(1, 2, 3, None, (1, 2), ((1, 2), 3))", "('x',)", "('x',)", "()", "()", 0, 64, 2, ""},

};

}  // namespace

// The rows compile with the optimiser on, so the expected code already holds its rewrites. Some
// folding depends on how the source is spelled: -5 and ~5 load the constants -5 and -6, but -(5)
// loads 5 and negates it at run time, and - -5 loads -5 and negates that. A literal tuple such as
// (1, 2) used as an index is one constant, while (a, b) is built from its parts. Eval code returns
// the value left on the stack, so x ends at offset 3 with RETURN_VALUE and has no None among its
// constants.
TEST(CodeGeneration, Expressions) {
    // Operands and jump targets are spelled out as numbers, so adding or removing one instruction
    // in a row shifts what follows it. A relative jump counts from the instruction after it, and
    // an instruction with an operand takes three bytes: in a < b < c, JUMP_IF_FALSE 10 at offset
    // 11 goes to 11 + 3 + 10 = 24. The call operand packs two counts, positional arguments plus
    // 256 for each keyword: f(a, k=1) gives 1 + 256 = 257, and f(k=1, *b) gives 256, because the
    // starred argument is counted by neither.
    for (const CodeCase &c : expression_cases)
        check_code_case(c);
}

TEST(CodeGeneration, Statements) {
    // Stack sizes follow from the deepest point of a statement. a[i] += 1 evaluates a and i once
    // and copies the pair with DUP_TOPX 2, which makes four entries; the subscript leaves three,
    // the constant 1 brings it back to four, and ROT_THREE then moves the sum below a and i for
    // STORE_SUBSCR. With a[i:j] three values are copied, hence 6. The name lists have orders of
    // their own: x = y = z has names z, x, y in order of use, but locals y, x, so neither list can
    // be worked out from the other.
    for (const CodeCase &c : statement_cases)
        check_code_case(c);
}

// The fourth field of a row picks the block to compare: empty for the outermost code, then one
// index per level of nesting. The index counts nested code blocks, not constants: for class C(A,
// B), "0" is the class body although constant 0 is the string 'C', and "0.0" is its method m. In
// the f, g, h source, "0.0.0" reaches h, whose a and b are both free. In g, b is a cell and a is
// free, and cells are numbered before free variables, so LOAD_CLOSURE 0 is b and LOAD_CLOSURE 1 is
// a.
TEST(CodeGeneration, Definitions) {
    // An outer row shows an inner block only as a constant like <code f>, so what the body
    // compiles to is pinned by the row whose path names it. Each row carries its own copy of the
    // source, so an edit to one must be repeated in its siblings. Closures are pushed in the order
    // of the inner block's free variables: f(zz, aa, *mm) has cells zz, aa, mm, but g uses mm
    // first, so f loads closures 2, 1, 0 and g reads mm as 0. A yield under "if 0" leaves no
    // YIELD_VALUE, yet the flags are still a generator's 99.
    for (const CodeCase &c : definition_cases)
        check_code_case(c);
}

// The table lists its sources with the third field 0 and then again, in the same order, with 1, so
// a new source needs a row in both halves. Some pairs are equal on purpose and pin what is left
// alone: while 0 keeps its test, and None in eval input stays LOAD_NAME, though inside a function
// it becomes LOAD_CONST. Swaps of two or three items turn into rotations, but the swap of four
// keeps BUILD_TUPLE 4 and UNPACK_SEQUENCE 4. Not before a conditional jump is dropped and the jump
// inverted, which works because both paths pop the tested value.
TEST(CodeGeneration, WithAndWithoutOptimiser) {
    // The optimised rows change the code and the line table but keep other fields as generated.
    // Folding x = (1, 2) appends the tuple after None and leaves 1 and 2 in place; the second (1,
    // 2) is appended again, not shared, and the stack size stays 2 although one slot would now do.
    // Line steps shrink with the code: that row goes from (12,1) to (6,1). In a and b or c, the
    // jump taken when a is false first lands on the JUMP_IF_TRUE at 10, which a false value falls
    // through, so it is sent straight to 13.
    for (const CodeCase &c : optimiser_cases)
        check_code_case(c);
}
