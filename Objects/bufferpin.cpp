// Pins of buffer memory (include/umpin.h): each thread keeps the pins it
// took in a list in its thread state, the latest last; the call scope, the
// evaluation loop and the thread's end release them.
#include "Umbrix.h"

#include <stdlib.h>

namespace {

// Takes the latest pin off the list, then gives it up. The record leaves
// the list first: the owner's release can run code that pins again.
void release_top(UmThreadState *tstate) {
    _UmPin pin = tstate->pins[--tstate->pin_count];
    --*pin.exports;
    Um_DECREF(pin.owner);
}

}  // namespace

extern "C" int _UmBuffer_Pin(UmObject *owner, int *exports) {
    UmThreadState *tstate = UmThreadState_GET();
    if (tstate->pin_count == tstate->pin_room) {
        int room = tstate->pin_room == 0 ? 8 : tstate->pin_room * 2;
        if (room <= tstate->pin_room ||
            (size_t)room > (size_t)-1 / sizeof(_UmPin)) {
            UmErr_NoMemory();
            return -1;
        }
        _UmPin *pins = (_UmPin *)realloc(tstate->pins, (size_t)room * sizeof(_UmPin));
        if (pins == nullptr) {
            UmErr_NoMemory();
            return -1;
        }
        tstate->pins = pins;
        tstate->pin_room = room;
    }
    Um_INCREF(owner);
    ++*exports;
    tstate->pins[tstate->pin_count++] = {owner, exports, tstate->frame};
    // Slot code that the loop runs itself (an operator on a buffer) takes
    // pins outside any call scope: the loop looks at its next counted
    // instruction and releases what the frame's instruction took.
    _UmEval_RequestAttention();
    return 0;
}

extern "C" void _UmBuffer_ReleasePins(UmThreadState *tstate, int mark) {
    while (tstate->pin_count > mark)
        release_top(tstate);
}

extern "C" void _UmBuffer_ReleaseFramePins(UmThreadState *tstate, struct _frame *f) {
    while (tstate->pin_count > 0 && tstate->pins[tstate->pin_count - 1].frame == f)
        release_top(tstate);
}
