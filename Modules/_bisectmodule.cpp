// The _bisect module: binary search for the insertion point of an item in
// a sorted sequence, and insertion there. Items are compared with < only.
#define UM_SOURCE_FILE "Modules/_bisectmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

namespace {

// Finds by halving where an item belongs in a sorted sequence and, for the insort functions, puts
// it there. The method table leads to two function templates, which parse the arguments and hand
// them to bisect_index; Side settles at compile time whether the insertion point falls before or
// after equal items. One template returns the index, the other passes it on to the sequence's
// insert. That the input is sorted is taken for granted, not checked.
enum class Side { left, right };

// The insertion point of x in a[lo:hi] (hi -1: the length of a), or -1
// with the error set. A negative lo is refused: the search could then
// fail to narrow, and its result would look like the error value.
template <Side S>
int bisect_index(UmObject *a, UmObject *x, int lo, int hi) {
    if (lo < 0) {
        UmErr_SetString(UmExc_ValueError, "lo must be non-negative");
        return -1;
    }
    // -1 doubles as the default of hi, so a caller who passes it also gets the whole length. Any
    // other hi is used as it is; one not above lo skips the loop and gives lo back.
    if (hi == -1) {
        hi = UmSequence_Size(a);
        if (hi < 0)
            return -1;
    }
    while (lo < hi) {
        // Both are non-negative ints: the sum cannot overflow in 64 bits.
        int mid = static_cast<int>((static_cast<long long>(lo) + hi) / 2);
        UmRef item(UmSequence_GetItem(a, mid));
        if (!item)
            return -1;
        // Swapping the operands lets < serve both sides. For [1, 2, 2, 3] and x = 2, the right
        // side sees 2 < 2 false at mid 2 and 2 < 3 true at mid 3, and ends at 3; the left side
        // sees 2 < 2 false at mid 2 and mid 1, then 1 < 2 true at mid 0, and ends at 1.
        int less = S == Side::right ? UmObject_RichCompareBool(x, item.get(), Um_LT)
                                    : UmObject_RichCompareBool(item.get(), x, Um_LT);
        if (less < 0)
            return -1;
        // True when x < item on the right side, or when item is not < x on the left: the insertion
        // point is then at mid or before it. Otherwise it lies past mid. Either way the range
        // shrinks.
        if ((S == Side::right) == (less != 0))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

template <Side S, const char *Format>
UmObject *bisect_function(UmObject *, UmObject *args) {
    UmObject *a, *x;
    int lo = 0, hi = -1;
    if (!UmArg_ParseTuple(args, Format, &a, &x, &lo, &hi))
        return nullptr;
    int index = bisect_index<S>(a, x, lo, hi);
    if (index < 0)
        return nullptr;
    return UmInt_FromLong(index);
}

// A list (or an instance of a list subclass) gets the item through the
// list itself, not through a subclass's own insert method.
template <Side S, const char *Format>
UmObject *insort_function(UmObject *, UmObject *args) {
    UmObject *a, *x;
    int lo = 0, hi = -1;
    if (!UmArg_ParseTuple(args, Format, &a, &x, &lo, &hi))
        return nullptr;
    // lo and hi bound only the search; the index still counts from the start of the sequence, so
    // the insertion can use it unchanged.
    int index = bisect_index<S>(a, x, lo, hi);
    if (index < 0)
        return nullptr;
    if (UmList_Check(a)) {
        if (UmList_Insert(a, index, x) < 0)
            return nullptr;
    } else {
        UmRef result(UmObject_CallMethod(a, "insert", "iO", index, x));
        if (!result)
            return nullptr;
    }
    Um_RETURN_NONE;
}

// A string literal cannot be a template argument of pointer type, so the formats are named arrays.
constexpr char bisect_right_format[] = "OO|ii:bisect_right";
constexpr char insort_right_format[] = "OO|ii:insort_right";
constexpr char bisect_left_format[] = "OO|ii:bisect_left";
constexpr char insort_left_format[] = "OO|ii:insort_left";

const char bisect_right_doc[] =
    "bisect_right(list, item[, lo[, hi]]) -> index\n"
    "\n"
    "Return the index where to insert item x in list a, assuming a is sorted.\n"
    "\n"
    "The return value i is such that all e in a[:i] have e <= x, and all e in\n"
    "a[i:] have e > x.  So if x already appears in the list, i points just\n"
    "beyond the rightmost x already there\n"
    "\n"
    "Optional args lo (default 0) and hi (default len(a)) bound the\n"
    "slice of a to be searched.\n";

const char insort_right_doc[] =
    "insort_right(list, item[, lo[, hi]])\n"
    "\n"
    "Insert item x in list a, and keep it sorted assuming a is sorted.\n"
    "\n"
    "If x is already in a, insert it to the right of the rightmost x.\n"
    "\n"
    "Optional args lo (default 0) and hi (default len(a)) bound the\n"
    "slice of a to be searched.\n";

const char bisect_left_doc[] =
    "bisect_left(list, item[, lo[, hi]]) -> index\n"
    "\n"
    "Return the index where to insert item x in list a, assuming a is sorted.\n"
    "\n"
    "The return value i is such that all e in a[:i] have e < x, and all e in\n"
    "a[i:] have e >= x.  So if x already appears in the list, i points just\n"
    "before the leftmost x already there.\n"
    "\n"
    "Optional args lo (default 0) and hi (default len(a)) bound the\n"
    "slice of a to be searched.\n";

const char insort_left_doc[] =
    "insort_left(list, item[, lo[, hi]])\n"
    "\n"
    "Insert item x in list a, and keep it sorted assuming a is sorted.\n"
    "\n"
    "If x is already in a, insert it to the left of the leftmost x.\n"
    "\n"
    "Optional args lo (default 0) and hi (default len(a)) bound the\n"
    "slice of a to be searched.\n";

// The inner parentheses keep the comma between the template arguments from splitting the outer
// macro's argument.
#define BISECT(side, format) UmCFunction_CAST((bisect_function<Side::side, format>))
#define INSORT(side, format) UmCFunction_CAST((insort_function<Side::side, format>))

// An alias shares the instantiation of its main function, format included, so the name in the
// format is bisect_right for a call of bisect too.
UmMethodDef bisect_methods[] = {
    {"bisect_right", BISECT(right, bisect_right_format), METH_VARARGS, bisect_right_doc},
    {"bisect", BISECT(right, bisect_right_format), METH_VARARGS, "Alias for bisect_right().\n"},
    {"insort_right", INSORT(right, insort_right_format), METH_VARARGS, insort_right_doc},
    {"insort", INSORT(right, insort_right_format), METH_VARARGS, "Alias for insort_right().\n"},
    {"bisect_left", BISECT(left, bisect_left_format), METH_VARARGS, bisect_left_doc},
    {"insort_left", INSORT(left, insort_left_format), METH_VARARGS, insort_left_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef BISECT
#undef INSORT

const UmModuleSpec bisect_module = {
    .name = "_bisect",
    .doc = "Bisection algorithms.\n"
           "\n"
           "This module provides support for maintaining a list in sorted order without\n"
           "having to sort the list after each insertion. For long lists of items with\n"
           "expensive comparison operations, this can be an improvement over the more\n"
           "common approach.\n",
    .methods = bisect_methods,
};

}  // namespace

extern "C" void init_bisect(void) { _UmModule_FromSpec(bisect_module); }
