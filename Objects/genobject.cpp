// Generators: the iterator a generator function returns, owning the
// function's suspended frame and running it up to the next yield each time
// the next value is asked for.
#define UM_SOURCE_FILE "Objects/genobject"
#include "Umbrix.h"
#include "structmember.h"

namespace {

void gen_dealloc(UmObject *op) {
    UmGenObject *gen = (UmGenObject *)op;
    UmObject_GC_UnTrack(gen);
    if (gen->gi_weakreflist != nullptr)
        UmObject_ClearWeakRefs(op);
    Um_DECREF(gen->gi_frame);
    UmObject_GC_Del(gen);
}

int gen_traverse(UmObject *op, visitproc visit, void *arg) {
    UmGenObject *gen = (UmGenObject *)op;
    return visit((UmObject *)gen->gi_frame, arg);
}

// The frame's f_stacktop is the generator's state: set while it is
// suspended (or fresh), empty once it has returned or raised.
UmObject *gen_iternext(UmObject *op) {
    UmGenObject *gen = (UmGenObject *)op;
    UmFrameObject *f = gen->gi_frame;
    if (gen->gi_running) {
        UmErr_SetString(UmExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (f->f_stacktop == nullptr)
        return nullptr;

    // The frame runs below the caller's for this step only: a suspended
    // frame keeps no link to whoever asked last.
    UmThreadState *tstate = UmThreadState_GET();
    Um_XINCREF(tstate->frame);
    f->f_back = tstate->frame;

    // The frame's code may drop the last other reference to the generator.
    Um_INCREF(gen);
    gen->gi_running = 1;
    UmObject *result = UmEval_EvalFrame(f);
    gen->gi_running = 0;
    Um_CLEAR(f->f_back);

    // None with an empty stack top is the frame returning, not a yield.
    if (result == Um_None && f->f_stacktop == nullptr) {
        Um_DECREF(result);
        result = nullptr;
    }
    Um_DECREF(gen);
    return result;
}

#define OFF(x) offsetof(UmGenObject, x)

UmMemberDef gen_memberlist[] = {
    {"gi_frame", T_OBJECT, OFF(gi_frame), READONLY, nullptr},
    {"gi_running", T_INT, OFF(gi_running), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

#undef OFF

}  // namespace

UmTypeObject UmGen_Type = {
    .ob_refcnt = 1,
    .ob_type = &UmType_Type,
    .ob_size = 0,
    .tp_name = "generator",
    .tp_basicsize = sizeof(UmGenObject),
    .tp_itemsize = 0,
    .tp_dealloc = gen_dealloc,
    .tp_getattro = UmObject_GenericGetAttr,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_HAVE_GC,
    .tp_traverse = gen_traverse,
    .tp_weaklistoffset = offsetof(UmGenObject, gi_weakreflist),
    .tp_iter = UmObject_SelfIter,
    .tp_iternext = gen_iternext,
    .tp_members = gen_memberlist,
};

UmObject *UmGen_New(UmFrameObject *f) {
    UmGenObject *gen = UmObject_GC_New(UmGenObject, &UmGen_Type);
    if (gen == nullptr) {
        Um_DECREF(f);
        return nullptr;
    }
    gen->gi_frame = f;
    gen->gi_running = 0;
    gen->gi_weakreflist = nullptr;
    UmObject_GC_Track(gen);
    return (UmObject *)gen;
}
