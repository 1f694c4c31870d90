/* Tracebacks: the chain of frames an exception has left, outermost first. */
#ifndef UM_TRACEBACK_H
#define UM_TRACEBACK_H

#include "object.h"

UM_BEGIN_DECLS

struct _frame;

typedef struct _traceback {
    UmObject_HEAD
    struct _traceback *tb_next; /* toward the frame that raised, or null */
    struct _frame *tb_frame;
    int tb_lasti;               /* the frame's f_lasti when the entry was made */
    int tb_lineno;              /* the source line of that instruction */
} UmTracebackObject;

UmAPI_DATA(UmTypeObject) UmTraceBack_Type;

#define UmTraceBack_Check(op) ((op)->ob_type == &UmTraceBack_Type)

/* Prepends an entry for the frame to the pending traceback of its thread;
   0, or -1 with the error set. */
UmAPI_FUNC(int) UmTraceBack_Here(struct _frame *);
/* Writes the "Traceback (most recent call last):" report to a file object;
   0, or nonzero when writing failed or a signal handler raised. */
UmAPI_FUNC(int) UmTraceBack_Print(UmObject *, UmObject *);

UM_END_DECLS

#endif /* UM_TRACEBACK_H */
