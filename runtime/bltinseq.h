// The sequence and numeric built-in functions (bltinseq.cpp), entered in
// the __builtin__ method table by bltinmodule.cpp. Each takes the argument
// tuple (sorted also the keyword dict) and returns a new reference or null
// with the error set.
#ifndef UM_BLTINSEQ_H
#define UM_BLTINSEQ_H

#include "Umbrix.h"

extern "C" {
UmObject *_UmBuiltin_Apply(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Filter(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Map(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Max(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Min(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Range(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Reduce(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Round(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Sorted(UmObject *self, UmObject *args, UmObject *kwds);
UmObject *_UmBuiltin_Sum(UmObject *self, UmObject *args);
UmObject *_UmBuiltin_Zip(UmObject *self, UmObject *args);
}

#endif  // UM_BLTINSEQ_H
