// Opcode names, from the shared instruction list.
#include "opcode.h"

namespace {

// The list expands to one test per entry, so a number the list lacks falls through to nullptr.
constexpr const char *make_name(int op) {
#define UM_OPCODE_NAME(name, number) \
    if (op == number)                \
        return #name;
    UM_OPCODE_LIST(UM_OPCODE_NAME)
#undef UM_OPCODE_NAME
    return nullptr;
}

struct NameTable {
    const char *names[UM_NUM_OPCODES];
    constexpr NameTable() : names() {
        for (int i = 0; i < UM_NUM_OPCODES; i++)
            names[i] = make_name(i);
    }
};

// constexpr fills the table during compilation, so no start-up code has to run before a lookup.
constexpr NameTable opcode_names;

}  // namespace

extern "C" const char *_UmOpcode_Name(int opcode) {
    // Gaps inside the range also give nullptr, from the table itself.
    if (opcode < 0 || opcode >= UM_NUM_OPCODES)
        return nullptr;
    return opcode_names.names[opcode];
}
