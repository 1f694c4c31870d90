/* The platform's time type and the conversion that the time and datetime
   modules share. */
#ifndef UM_UMTIME_H
#define UM_UMTIME_H

#include "umconfig.h"

UM_BEGIN_DECLS

/* Seconds since the Epoch as the platform counts them: unsigned 32 bits,
   whatever the width of the host's time_t. */
typedef unsigned int UmOS_time_t;

/* The timestamp x with its fraction dropped, or (UmOS_time_t)-1 with
   ValueError "timestamp out of range for platform time_t" unless
   0 <= x < 2**32 (NaN is refused). (UmOS_time_t)-1 is also a valid
   result: callers look at UmErr_Occurred. */
UmAPI_FUNC(UmOS_time_t) _UmTime_DoubleToTimet(double x);

UM_END_DECLS

#endif /* UM_UMTIME_H */
