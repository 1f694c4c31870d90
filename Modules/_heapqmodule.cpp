// The _heapq module: a list kept as a binary min-heap (a[k] <= a[2k+1]
// and a[k] <= a[2k+2]), and selection of the n largest or smallest items
// of an iterable. Items are compared with <= only.
//
// A comparison runs script code, which may change the list. The sift
// steps therefore move items by swapping two slots of the list, so that
// the list holds each of its items exactly once whenever script code
// runs; they hold their own references to the items they compare, and
// stop with RuntimeError when the list's size has changed.
#define UM_SOURCE_FILE "Modules/_heapqmodule"
#include "Umbrix.h"
#include "ummodule.hpp"
#include "umref.hpp"

namespace {

// Which way the heap is ordered: the min-heap of the heap functions, or
// the max-heap nsmallest keeps of the items it has seen.
enum class Order { min_heap, max_heap };

UmObject *&slot(UmObject *heap, int i) { return reinterpret_cast<UmListObject *>(heap)->li_item[i]; }

void swap_slots(UmObject *heap, int i, int j) {
    UmObject *t = slot(heap, i);
    slot(heap, i) = slot(heap, j);
    slot(heap, j) = t;
}

// a <= b on the items in slots i and j: 1, 0, or -1 with the error set
// (also when the comparison changed the list's size from `size`).
int slots_le(UmObject *heap, int i, int j, int size) {
    UmRef a = UmRef::borrow(slot(heap, i));
    UmRef b = UmRef::borrow(slot(heap, j));
    int le = UmObject_RichCompareBool(a.get(), b.get(), Um_LE);
    if (le >= 0 && UmList_GET_SIZE(heap) != size) {
        UmErr_SetString(UmExc_RuntimeError, "list changed size during iteration");
        return -1;
    }
    return le;
}

bool index_ok(UmObject *heap, int pos) {
    if (pos >= UmList_GET_SIZE(heap)) {
        UmErr_SetString(UmExc_IndexError, "index out of range");
        return false;
    }
    return true;
}

// Moves the item at pos up toward start while its parent orders after it.
// 0, or -1 with the error set.
template <Order O>
int sift_parentward(UmObject *heap, int start, int pos) {
    if (!index_ok(heap, pos))
        return -1;
    int size = UmList_GET_SIZE(heap);
    while (pos > start) {
        int parent = (pos - 1) >> 1;
        // Min-heap: stop when parent <= item; max-heap: when item <= parent.
        int in_order = O == Order::min_heap ? slots_le(heap, parent, pos, size)
                                            : slots_le(heap, pos, parent, size);
        if (in_order < 0)
            return -1;
        if (in_order)
            break;
        swap_slots(heap, pos, parent);
        pos = parent;
    }
    return 0;
}

// Moves the item at pos down to a leaf along the smaller (max-heap:
// larger) children, then lets it rise to its place. Of two equal children
// the right one moves up.
template <Order O>
int sift_childward(UmObject *heap, int pos) {
    if (!index_ok(heap, pos))
        return -1;
    int end = UmList_GET_SIZE(heap);
    int start = pos;
    // 2 * pos + 1 stays below 2**31 while pos < end <= INT_MAX / 2 + 1.
    long long child = 2LL * pos + 1;
    while (child < end) {
        int c = static_cast<int>(child);
        if (c + 1 < end) {
            int take_right = O == Order::min_heap ? slots_le(heap, c + 1, c, end)
                                                  : slots_le(heap, c, c + 1, end);
            if (take_right < 0)
                return -1;
            if (take_right)
                c = c + 1;
        }
        swap_slots(heap, pos, c);
        pos = c;
        child = 2LL * pos + 1;
    }
    return sift_parentward<O>(heap, start, pos);
}

bool is_heap_list(UmObject *heap) {
    if (!UmList_Check(heap)) {
        UmErr_SetString(UmExc_TypeError, "heap argument must be a list");
        return false;
    }
    return true;
}

UmObject *heapq_heappush(UmObject *, UmObject *args) {
    UmObject *heap, *item;
    if (!UmArg_UnpackTuple(args, "heappush", 2, 2, &heap, &item))
        return nullptr;
    if (!is_heap_list(heap))
        return nullptr;
    if (UmList_Append(heap, item) < 0)
        return nullptr;
    if (sift_parentward<Order::min_heap>(heap, 0, UmList_GET_SIZE(heap) - 1) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

UmObject *heapq_heappop(UmObject *, UmObject *heap) {
    if (!is_heap_list(heap))
        return nullptr;
    int n = UmList_GET_SIZE(heap);
    if (n == 0) {
        UmErr_SetString(UmExc_IndexError, "index out of range");
        return nullptr;
    }
    UmRef last = UmRef::borrow(slot(heap, n - 1));
    if (UmList_SetSlice(heap, n - 1, n, nullptr) < 0)
        return nullptr;
    if (UmList_GET_SIZE(heap) == 0)
        return last.release();
    UmObject *result = slot(heap, 0);
    slot(heap, 0) = last.release();
    if (sift_childward<Order::min_heap>(heap, 0) < 0) {
        Um_DECREF(result);
        return nullptr;
    }
    return result;
}

UmObject *heapq_heapreplace(UmObject *, UmObject *args) {
    UmObject *heap, *item;
    if (!UmArg_UnpackTuple(args, "heapreplace", 2, 2, &heap, &item))
        return nullptr;
    if (!is_heap_list(heap))
        return nullptr;
    if (UmList_GET_SIZE(heap) == 0) {
        UmErr_SetString(UmExc_IndexError, "index out of range");
        return nullptr;
    }
    UmObject *result = slot(heap, 0);
    Um_INCREF(item);
    slot(heap, 0) = item;
    if (sift_childward<Order::min_heap>(heap, 0) < 0) {
        Um_DECREF(result);
        return nullptr;
    }
    return result;
}

template <Order O>
int heapify_list(UmObject *heap) {
    int n = UmList_GET_SIZE(heap);
    for (int i = n / 2 - 1; i >= 0; i--)
        if (sift_childward<O>(heap, i) < 0)
            return -1;
    return 0;
}

UmObject *heapq_heapify(UmObject *, UmObject *heap) {
    if (!is_heap_list(heap))
        return nullptr;
    if (heapify_list<Order::min_heap>(heap) < 0)
        return nullptr;
    Um_RETURN_NONE;
}

// The n items of the iterable that order last (nlargest, on a min-heap
// whose top is the smallest kept) or first (nsmallest, on a max-heap),
// as a new sorted list. The heap is a list of this function's own.
template <Order O, const char *Format>
UmObject *select_n(UmObject *, UmObject *args) {
    int n;
    UmObject *iterable;
    if (!UmArg_ParseTuple(args, Format, &n, &iterable))
        return nullptr;
    UmRef it(UmObject_GetIter(iterable));
    if (!it)
        return nullptr;
    UmRef heap(UmList_New(0));
    if (!heap)
        return nullptr;
    bool more = true;
    for (int i = 0; i < n; i++) {
        UmRef item(UmIter_Next(it.get()));
        if (!item) {
            more = false;
            break;
        }
        if (UmList_Append(heap.get(), item.get()) < 0)
            return nullptr;
    }
    if (more && UmList_GET_SIZE(heap.get()) > 0) {
        if (heapify_list<O>(heap.get()) < 0)
            return nullptr;
        UmRef top = UmRef::borrow(slot(heap.get(), 0));
        for (;;) {
            UmRef item(UmIter_Next(it.get()));
            if (!item)
                break;
            // nlargest drops item <= top; nsmallest drops top <= item.
            int drop = O == Order::min_heap
                           ? UmObject_RichCompareBool(item.get(), top.get(), Um_LE)
                           : UmObject_RichCompareBool(top.get(), item.get(), Um_LE);
            if (drop < 0)
                return nullptr;
            if (drop)
                continue;
            UmObject *old = slot(heap.get(), 0);
            slot(heap.get(), 0) = item.release();
            Um_DECREF(old);
            if (sift_childward<O>(heap.get(), 0) < 0)
                return nullptr;
            top = UmRef::borrow(slot(heap.get(), 0));
        }
    }
    if (UmErr_Occurred())
        return nullptr;
    if (UmList_Sort(heap.get()) < 0)
        return nullptr;
    if (O == Order::min_heap && UmList_Reverse(heap.get()) < 0)
        return nullptr;
    return heap.release();
}

constexpr char nlargest_format[] = "iO:nlargest";
constexpr char nsmallest_format[] = "iO:nsmallest";

const char heapq_doc[] =
    "Heap queue algorithm (a.k.a. priority queue).\n"
    "\n"
    "Heaps are arrays for which a[k] <= a[2*k+1] and a[k] <= a[2*k+2] for\n"
    "all k, counting elements from 0.  For the sake of comparison,\n"
    "non-existing elements are considered to be infinite.  The interesting\n"
    "property of a heap is that a[0] is always its smallest element.\n"
    "\n"
    "Usage:\n"
    "\n"
    "heap = []            # creates an empty heap\n"
    "heappush(heap, item) # pushes a new item on the heap\n"
    "item = heappop(heap) # pops the smallest item from the heap\n"
    "item = heap[0]       # smallest item on the heap without popping it\n"
    "heapify(x)           # transforms list into a heap, in-place, in linear time\n"
    "item = heapreplace(heap, item) # pops and returns smallest item, and adds\n"
    "                               # new item; the heap size is unchanged\n"
    "\n"
    "Our API differs from textbook heap algorithms as follows:\n"
    "\n"
    "- We use 0-based indexing.  This makes the relationship between the\n"
    "  index for a node and the indexes for its children slightly less\n"
    "  obvious, but is more suitable since the language uses 0-based indexing.\n"
    "\n"
    "- Our heappop() method returns the smallest item, not the largest.\n"
    "\n"
    "These two make it possible to view the heap as a regular list\n"
    "without surprises: heap[0] is the smallest item, and heap.sort()\n"
    "maintains the heap invariant!\n";

const char heapq_about[] =
    "Heap queues\n"
    "\n"
    "A heap is a binary tree laid out in a list: the children of the node\n"
    "at index k sit at indexes 2*k+1 and 2*k+2, and every node is smaller\n"
    "than or equal to its children, so that the smallest item is always at\n"
    "index 0.  The tree is complete (it fills its levels from the left), so\n"
    "a heap of n items has about log2(n) levels.\n"
    "\n"
    "Pushing an item appends it as a new leaf and lets it rise past every\n"
    "parent that is larger; popping takes the root, moves the last leaf into\n"
    "its place and lets that item sink along the smaller children.  Both\n"
    "take O(log n) comparisons.  Turning any list into a heap in place\n"
    "(heapify) takes O(n) comparisons, sinking the items of the inner nodes\n"
    "from the last one up to the root.\n"
    "\n"
    "Heaps make good priority queues: a scheduler keeps its pending events\n"
    "in a heap ordered by time and always pops the earliest.  They are also\n"
    "the heart of selecting the n largest (or smallest) items of a long\n"
    "stream: a heap of the n best items seen so far needs only one\n"
    "comparison for each item that does not make it in, and the heap never\n"
    "holds more than n items.\n"
    "\n"
    "A heap is not sorted: heap[1] is not necessarily the second smallest\n"
    "item.  Popping every item in turn, however, yields them in order, which\n"
    "is the heapsort algorithm.\n";

UmMethodDef heapq_methods[] = {
    {"heappush", UmCFunction_CAST(heapq_heappush), METH_VARARGS,
     "Push item onto heap, maintaining the heap invariant."},
    {"heappop", UmCFunction_CAST(heapq_heappop), METH_O,
     "Pop the smallest item off the heap, maintaining the heap invariant."},
    {"heapreplace", UmCFunction_CAST(heapq_heapreplace), METH_VARARGS,
     "Pop and return the current smallest value, and add the new item.\n"
     "\n"
     "This is more efficient than heappop() followed by heappush(), and can be\n"
     "more appropriate when using a fixed-size heap.  Note that the value\n"
     "returned may be larger than item!  That constrains reasonable uses of\n"
     "this routine unless written as part of a conditional replacement:\n"
     "\n"
     "        if item > heap[0]:\n"
     "            item = heapreplace(heap, item)\n"},
    {"heapify", UmCFunction_CAST(heapq_heapify), METH_O,
     "Transform list into a heap, in-place, in O(len(heap)) time."},
    {"nlargest", UmCFunction_CAST((select_n<Order::min_heap, nlargest_format>)), METH_VARARGS,
     "Find the n largest elements in a dataset.\n\nEquivalent to:  sorted(iterable, reverse=True)[:n]\n"},
    {"nsmallest", UmCFunction_CAST((select_n<Order::max_heap, nsmallest_format>)), METH_VARARGS,
     "Find the n smallest elements in a dataset.\n\nEquivalent to:  sorted(iterable)[:n]\n"},
    {nullptr, nullptr, 0, nullptr},
};

const UmStringConstant heapq_strings[] = {
    {"__about__", heapq_about},
};

const UmModuleSpec heapq_module = {
    .name = "_heapq",
    .doc = heapq_doc,
    .methods = heapq_methods,
    .string_constants = heapq_strings,
};

}  // namespace

extern "C" void init_heapq(void) { _UmModule_FromSpec(heapq_module); }
