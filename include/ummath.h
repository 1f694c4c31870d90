/* The platform math library as the math modules expect it: errno EDOM for
   a domain error and for a logarithm of zero, ERANGE with an infinite
   result for an overflow. The host library reports a logarithm of zero as
   a pole error (ERANGE with an infinite result); these wrappers report it
   as a domain error instead. errno holds the host's numbers, as
   everywhere inside the interpreter. */
#ifndef UM_UMMATH_H
#define UM_UMMATH_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* log and log10; a zero argument sets errno to EDOM (result -HUGE_VAL). */
UmAPI_FUNC(double) _UmMath_Log(double);
UmAPI_FUNC(double) _UmMath_Log10(double);

UM_END_DECLS

#endif /* UM_UMMATH_H */
