/* Memory for non-object data (item vectors, buffers): the platform heap,
   released through the allocator's release routine so that either kind of
   block may be given back. */
#ifndef UM_UMEM_H
#define UM_UMEM_H

#include "umconfig.h"

UM_BEGIN_DECLS

UmAPI_FUNC(void *) UmMem_Malloc(size_t);
UmAPI_FUNC(void *) UmMem_Realloc(void *, size_t);
UmAPI_FUNC(void) UmMem_Free(void *);

#define UmMem_MALLOC UmMem_Malloc
#define UmMem_REALLOC UmMem_Realloc
#define UmMem_FREE UmMem_Free
#define UmMem_Del UmMem_Free
#define UmMem_DEL UmMem_Free

/* Typed forms; they refuse sizes whose byte count would overflow. */
#define UmMem_New(type, n)                                               \
    (((size_t)(n) > (size_t)INT_MAX / sizeof(type)) ? NULL               \
     : ((type *)UmMem_Malloc((n) * sizeof(type))))
#define UmMem_NEW UmMem_New
#define UmMem_Resize(p, type, n)                                         \
    ((p) = ((size_t)(n) > (size_t)INT_MAX / sizeof(type)) ? NULL         \
     : (type *)UmMem_Realloc((p), (n) * sizeof(type)))
#define UmMem_RESIZE UmMem_Resize

UM_END_DECLS

#endif /* UM_UMEM_H */
