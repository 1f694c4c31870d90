/* Pins: the rule that keeps a borrowed address of an object's memory valid.

   A buffer slot hands out the address of its object's memory. C code never
   reads or writes through such an address after script code may have run
   (a later argument's __int__, an iterated item, a codec error handler, a
   signal handler, another thread during a wait) unless the owner was kept
   from moving that memory. An object whose memory can move or change size
   (an array) keeps it from moving by pins: its buffer slots pin it each
   time they hand out its address, and while it is pinned every operation
   that would move or resize the memory fails and leaves it as it was.

   A pin belongs to the thread that took it and lasts until the C code that
   took it is done with the address: the call of a C function that took it
   returns (_UmEval_CallNative in umcall.hpp, the scope that every call of a
   C function passes through), the evaluation loop has finished the
   instruction whose slot code took it (it looks before the frame goes on),
   or the frame ends. */
#ifndef UM_UMPIN_H
#define UM_UMPIN_H

#include "object.h"
#include "umstate.h"

UM_BEGIN_DECLS

typedef struct _UmPin {
    UmObject *owner;      /* a reference held while pinned */
    int *exports;         /* the owner's pin count */
    struct _frame *frame; /* the thread's frame when the pin was taken */
} _UmPin;

/* Pins owner, whose pin count is *exports: the count goes up by one until
   the pin is released. 0, or -1 with MemoryError (nothing pinned). */
UmAPI_FUNC(int) _UmBuffer_Pin(UmObject *owner, int *exports);

/* Releases the thread's pins above mark, the latest first. */
UmAPI_FUNC(void) _UmBuffer_ReleasePins(UmThreadState *tstate, int mark);

/* Releases the pins on top of the thread's list that were taken while f
   was its frame: the ones its own instructions took, once they are done. */
UmAPI_FUNC(void) _UmBuffer_ReleaseFramePins(UmThreadState *tstate, struct _frame *f);

/* A scope of pins: the mark taken at its start, and the pins taken since
   released at its end. */
#define _UmBuffer_PinMark(tstate) ((tstate)->pin_count)
#define _UmBuffer_EndPins(tstate, mark)                   \
    do {                                                  \
        if ((tstate)->pin_count != (mark))                \
            _UmBuffer_ReleasePins((tstate), (mark));      \
    } while (0)

UM_END_DECLS

#endif /* UM_UMPIN_H */
