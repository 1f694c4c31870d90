// The optimiser's limits: when it leaves code alone, what it does to the
// line table, and that it never cuts an instruction in two.
#include "compiler_support.h"

namespace {

struct Both {
    UmRef plain, optimised;
};

Both compile_both(const std::string &src) {
    Both b;
    int saved = _UmCompile_OptimizeCode;
    _UmCompile_OptimizeCode = 0;
    b.plain.reset((UmObject *)compile_source(src.c_str()));
    _UmCompile_OptimizeCode = 1;
    b.optimised.reset((UmObject *)compile_source(src.c_str()));
    _UmCompile_OptimizeCode = saved;
    return b;
}

std::string code_bytes(UmObject *co) {
    UmObject *s = ((UmCodeObject *)co)->co_code;
    return std::string(UmString_AS_STRING(s), UmString_GET_SIZE(s));
}

}  // namespace

TEST(Optimiser, LongCodeIsLeftAlone) {
    std::string src;
    for (int i = 0; i < 2800; i++)
        src += "x = (1, 2)\n";
    Both b = compile_both(src);
    ASSERT_TRUE(b.plain && b.optimised);
    EXPECT_GT(UmString_GET_SIZE(((UmCodeObject *)b.plain.get())->co_code), 32700);
    EXPECT_EQ(code_bytes(b.optimised.get()), code_bytes(b.plain.get()));
    // Just below the limit the tuples are folded.
    src.clear();
    for (int i = 0; i < 2700; i++)
        src += "x = (1, 2)\n";
    b = compile_both(src);
    ASSERT_TRUE(b.plain && b.optimised);
    EXPECT_LE(UmString_GET_SIZE(((UmCodeObject *)b.plain.get())->co_code), 32700);
    EXPECT_LT(code_bytes(b.optimised.get()).size(), code_bytes(b.plain.get()).size());
}

TEST(Optimiser, LineTableWith255IsLeftAlone) {
    // One line of 300 bytes of code needs a (255, 0) pair.
    std::string src = "x = (1, 2)\ny = a";
    for (int i = 1; i < 98; i++)
        src += ", a";
    src += "\nz = 1\n";
    Both b = compile_both(src);
    ASSERT_TRUE(b.plain && b.optimised);
    EXPECT_EQ(lnotab_pairs((UmCodeObject *)b.plain.get()), "(12,1) (255,0) (45,1)");
    EXPECT_EQ(code_bytes(b.optimised.get()), code_bytes(b.plain.get()));
}

TEST(Optimiser, LineTableKeepsItsPairs) {
    const char *src =
        "x = (1, 2, 3)\n"
        "if not x:\n"
        "    y = None\n"
        "while 1:\n"
        "    a, b = b, a\n"
        "    break\n"
        "z = 1\n";
    Both b = compile_both(src);
    ASSERT_TRUE(b.plain && b.optimised);
    UmCodeObject *p = (UmCodeObject *)b.plain.get(), *o = (UmCodeObject *)b.optimised.get();
    EXPECT_LT(UmString_GET_SIZE(o->co_code), UmString_GET_SIZE(p->co_code));
    ASSERT_EQ(UmString_GET_SIZE(o->co_lnotab), UmString_GET_SIZE(p->co_lnotab));
    const unsigned char *lp = (const unsigned char *)UmString_AS_STRING(p->co_lnotab);
    const unsigned char *lo = (const unsigned char *)UmString_AS_STRING(o->co_lnotab);
    for (int i = 1; i < UmString_GET_SIZE(p->co_lnotab); i += 2)
        EXPECT_EQ(lo[i], lp[i]) << "line byte " << i;
    // Each statement still starts on its line.
    EXPECT_EQ(lnotab_pairs(o), "(6,1) (7,1) (10,1) (3,0) (0,1) (13,1) (6,1)");
    EXPECT_EQ(disassemble(o),
              "0 LOAD_CONST 4 ((1, 2, 3))\n"
              "3 STORE_NAME 0 (x)\n"
              "6 LOAD_NAME 0 (x)\n"
              "9 JUMP_IF_TRUE 10 (to 22)\n"
              "12 POP_TOP\n"
              "13 LOAD_CONST 3 (None)\n"
              "16 STORE_NAME 2 (y)\n"
              "19 JUMP_FORWARD 1 (to 23)\n"
              "22 POP_TOP\n"
              "23 SETUP_LOOP 19 (to 45)\n"
              "26 LOAD_NAME 3 (b)\n"
              "29 LOAD_NAME 4 (a)\n"
              "32 ROT_TWO\n"
              "33 STORE_NAME 4 (a)\n"
              "36 STORE_NAME 3 (b)\n"
              "39 BREAK_LOOP\n"
              "40 JUMP_ABSOLUTE 26\n"
              "43 POP_TOP\n"
              "44 POP_BLOCK\n"
              "45 LOAD_CONST 0 (1)\n"
              "48 STORE_NAME 5 (z)\n"
              "51 LOAD_CONST 3 (None)\n"
              "54 RETURN_VALUE\n");
}

// Dead code after a return whose bytes happen to read as RETURN_VALUE
// four bytes on, inside an argument: the instructions stay whole.
TEST(Optimiser, NeverCutsAnInstruction) {
    // The loop starts at 23123 (0x5A53): "continue" becomes JUMP_ABSOLUTE
    // with the argument bytes 0x53 (RETURN_VALUE) and 0x5A (an opcode
    // with an argument).
    std::string src = "def f():\n";
    for (int i = 0; i < 3852; i++)
        src += "    a = 1\n";
    src += "    a\n    a\n";
    src +=
        "    while x:\n"
        "        return 1\n"
        "        print\n"
        "        print\n"
        "        continue\n";
    Both b = compile_both(src);
    ASSERT_TRUE(b.plain && b.optimised);
    UmCodeObject *p = nested_code((UmCodeObject *)b.plain.get(), 0);
    UmCodeObject *o = nested_code((UmCodeObject *)b.optimised.get(), 0);
    std::string dis = disassemble(p);
    ASSERT_NE(dis.find("23120 SETUP_LOOP"), std::string::npos);
    ASSERT_NE(dis.find("23136 JUMP_ABSOLUTE 23123\n23139 JUMP_ABSOLUTE 23123\n"),
              std::string::npos);
    // Nothing here is worth rewriting: the code must come out as it went in.
    EXPECT_EQ(disassemble(o), dis);
}
