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

// The same without a branch on op: the outcome of a against b as one bit
// (less 1, equal 2, greater 4, unordered 8, as NaNs are), tested against the
// outcomes that make each comparison true.
template <typename T>
inline bool _UmCompare_OrderedByMask(int op, T a, T b) {
    static constexpr unsigned char true_outcomes[6] = {1, 3, 2, 1 | 4 | 8, 4, 6};
    unsigned outcome = a < b ? 1 : a == b ? 2 : a > b ? 4 : 8;
    return (true_outcomes[op] & outcome) != 0;
}

#endif
