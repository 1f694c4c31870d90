// The compiler-flags record of the run functions: the compiler's own.
#ifndef UM_RUNTIME_RUNFLAGS_H
#define UM_RUNTIME_RUNFLAGS_H

#include "compile.h"

#endif  // UM_RUNTIME_RUNFLAGS_H
