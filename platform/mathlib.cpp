// The logarithms of the platform math library with the error report the
// math modules expect for a zero argument (see include/ummath.h).
#include "ummath.h"

#include <errno.h>
#include <math.h>

double _UmMath_Log(double x) {
    double r = log(x);
    if (x == 0.0)
        errno = EDOM;
    return r;
}

double _UmMath_Log10(double x) {
    double r = log10(x);
    if (x == 0.0)
        errno = EDOM;
    return r;
}
