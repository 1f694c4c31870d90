// Cells: the boxes through which a function and the functions nested in it
// share a variable.
#define UM_SOURCE_FILE "Objects/cellobject"
#include "Umbrix.h"

// Holds a single reference that may be null, where null stands for a variable without a value.
// Storing takes a new reference and reading gives one out, so callers keep their own. The
// collector can visit and drop the content, since a cell may be part of a reference cycle.
UmObject *UmCell_New(UmObject *obj) {
    UmCellObject *op = UmObject_GC_New(UmCellObject, &UmCell_Type);
    if (op == nullptr)
        return nullptr;
    Um_XINCREF(obj);
    op->ob_ref = obj;
    UmObject_GC_Track(op);
    return (UmObject *)op;
}

UmObject *UmCell_Get(UmObject *op) {
    if (op == nullptr || !UmCell_Check(op)) {
        UmErr_BadInternalCall();
        return nullptr;
    }
    // An empty cell gives null without an error, unlike a wrong argument, so callers must check
    // for a pending error.
    UmObject *v = UmCell_GET(op);
    Um_XINCREF(v);
    return v;
}

int UmCell_Set(UmObject *op, UmObject *obj) {
    if (op == nullptr || !UmCell_Check(op)) {
        UmErr_BadInternalCall();
        return -1;
    }
    UmObject *old = UmCell_GET(op);
    Um_XINCREF(obj);
    // The new value is in place before the old one is released, because that release can run code
    // that reads this cell.
    UmCell_SET(op, obj);
    Um_XDECREF(old);
    return 0;
}

static void cell_dealloc(UmObject *self) {
    UmCellObject *op = (UmCellObject *)self;
    // Untracking comes first, so the collector does not visit a cell that is being taken apart.
    UmObject_GC_UnTrack(op);
    // A cell may hold a cell: long chains are freed from the deferred chain.
    Um_TRASHCAN_SAFE_BEGIN(self)
    Um_XDECREF(op->ob_ref);
    UmObject_GC_Del(op);
    Um_TRASHCAN_SAFE_END(self)
}

// Empty cells are equal, and less than full ones.
static int cell_compare(UmObject *a, UmObject *b) {
    UmObject *x = ((UmCellObject *)a)->ob_ref, *y = ((UmCellObject *)b)->ob_ref;
    if (x == nullptr)
        return y == nullptr ? 0 : -1;
    if (y == nullptr)
        return 1;
    return UmObject_Compare(x, y);
}

static UmObject *cell_repr(UmObject *self) {
    UmCellObject *op = (UmCellObject *)self;
    if (op->ob_ref == nullptr)
        return UmString_FromFormat("<cell at %p: empty>", (void *)op);
    return UmString_FromFormat("<cell at %p: %.80s object at %p>", (void *)op,
                               op->ob_ref->ob_type->tp_name, (void *)op->ob_ref);
}

static int cell_traverse(UmObject *self, visitproc visit, void *arg) {
    Um_VISIT(((UmCellObject *)self)->ob_ref);
    return 0;
}

static int cell_clear(UmObject *self) {
    Um_CLEAR(((UmCellObject *)self)->ob_ref);
    return 0;
}

UmTypeObject UmCell_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "cell",
    .tp_basicsize = sizeof(UmCellObject),
    .tp_itemsize = 0,
    .tp_dealloc = cell_dealloc,
    .tp_compare = cell_compare,
    .tp_repr = cell_repr,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = cell_traverse,
    .tp_clear = cell_clear,
};
