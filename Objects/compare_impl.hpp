// One of the six ordering comparisons, given by its number (Um_LT to Um_GE,
// which COMPARE_OP's arguments UM_CMP_LT to UM_CMP_GE share), applied to two
// values of one ordered type. Numbers above Um_GE are not orderings: callers
// deal with them before.
#ifndef UM_COMPARE_IMPL_HPP
#define UM_COMPARE_IMPL_HPP

#include "Umbrix.h"

template <typename T>
inline bool _UmCompare_Ordered(int op, T a, T b) {
    switch (op) {
    case Um_LT: return a < b;
    case Um_LE: return a <= b;
    case Um_EQ: return a == b;
    case Um_NE: return a != b;
    case Um_GT: return a > b;
    default: return a >= b;
    }
}

#endif
