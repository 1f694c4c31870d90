// Shared support for the C-level tests: every capi_* binary starts the
// interpreter core once (see umtest_main.cpp) before its tests run.
#ifndef UMTEST_ENV_H
#define UMTEST_ENV_H

#include <gtest/gtest.h>
#include <string>

#include "Umbrix.h"
#include "umref.hpp"

// The repr of an object as a std::string ("<error>" when repr fails, with
// the error cleared).
inline std::string um_repr(UmObject *o) {
    UmRef r(UmObject_Repr(o));
    if (!r) {
        UmErr_Clear();
        return "<error>";
    }
    return std::string(UmString_AS_STRING(r.get()), UmString_GET_SIZE(r.get()));
}

// The pending exception as "ClassName: message", cleared; "" when none.
std::string um_take_error();

// For tests of running out of memory, in a child process: limits the address
// space to what the process uses now plus headroom bytes, so that the next
// large allocation fails. Ends the process with status 10 or 11 when the
// limit cannot be set.
void um_limit_address_space(unsigned long headroom);

#endif
