// Built-in modules made from a description (include/ummodule.hpp), and the
// growing output buffer that compression and conversion modules share.
#include "ummodule.hpp"

#include <limits.h>

namespace {

// Readies a static type once per process. Static type records may leave
// their metatype unset; it is the type type.
int ready_type(UmTypeObject *type) {
    // A type listed by more than one description is readied by whichever comes first; for the
    // others this flag ends the call with success.
    if (type->tp_flags & UM_TPFLAGS_READY)
        return 0;
    if (type->ob_type == nullptr)
        type->ob_type = &UmType_Type;
    return UmType_Ready(type);
}

// A -1 says that some entry failed, even when the rule let the loop run on to the end. The caller
// tests the same rule again to decide whether that -1 ends the build.
int add_types(UmObject *module, const UmModuleSpec &spec) {
    int status = 0;
    for (const UmModuleType &t : spec.types) {
        // An entry without a name is readied by _UmModule_FromSpec like the others, but it is not
        // published in the module.
        if (t.name == nullptr)
            continue;
        // UmModule_AddObject takes over a reference when it succeeds, so the module gets one of
        // its own here; on failure it is still ours and is given back.
        Um_INCREF(t.type);
        if (UmModule_AddObject(module, t.name, reinterpret_cast<UmObject *>(t.type)) < 0) {
            Um_DECREF(t.type);
            status = -1;
            if (spec.types_rule == UmInitRule::stop)
                return -1;
        }
    }
    return status;
}

// Makes the class on the first initialisation only; later ones reuse it.
int add_exception(UmObject *module, const UmModuleException &e) {
    if (*e.slot == nullptr) {
        // The base is read through a pointer at this moment, not when the table is written, so an
        // entry may derive from a class whose slot an earlier entry has just filled.
        UmObject *base = e.base != nullptr ? *e.base : nullptr;
        *e.slot = UmErr_NewException(e.qualname, base, nullptr);
        if (*e.slot == nullptr)
            return -1;
    }
    if (e.attr == nullptr)
        return 0;
    // The slot keeps its own reference for native code that raises the class; this second one goes
    // to the module.
    Um_INCREF(*e.slot);
    if (UmModule_AddObject(module, e.attr, *e.slot) < 0) {
        Um_DECREF(*e.slot);
        return -1;
    }
    return 0;
}

int add_exceptions(UmObject *module, const UmModuleSpec &spec) {
    int status = 0;
    for (const UmModuleException &e : spec.exceptions) {
        if (add_exception(module, e) < 0) {
            status = -1;
            if (spec.exceptions_rule == UmInitRule::stop)
                return -1;
        }
    }
    return status;
}

int add_string_constants(UmObject *module, std::span<const UmStringConstant> table,
                         UmInitRule rule) {
    int status = 0;
    for (const UmStringConstant &c : table) {
        if (UmModule_AddStringConstant(module, c.name, c.value) < 0) {
            status = -1;
            if (rule == UmInitRule::stop)
                return -1;
        }
    }
    return status;
}

}  // namespace

int _UmModule_AddIntConstants(UmObject *module, std::span<const UmIntConstant> table,
                              UmInitRule rule) {
    int status = 0;
    for (const UmIntConstant &c : table) {
        if (UmModule_AddIntConstant(module, c.name, c.value) < 0) {
            status = -1;
            if (rule == UmInitRule::stop)
                return -1;
        }
    }
    return status;
}

int _UmModule_AddFloatConstants(UmObject *module, std::span<const UmFloatConstant> table,
                                UmInitRule rule) {
    int status = 0;
    for (const UmFloatConstant &c : table) {
        UmObject *value = UmFloat_FromDouble(c.value);
        // A failed float and a refused store share one path: value is null in the first case and
        // still owned in the second, and Um_XDECREF handles both.
        if (value == nullptr || UmModule_AddObject(module, c.name, value) < 0) {
            Um_XDECREF(value);
            status = -1;
            if (rule == UmInitRule::stop)
                return -1;
        }
    }
    return status;
}

// Types are readied before the module exists, so a failure there leaves no partly filled module
// behind. The result is borrowed from the modules dictionary, which is why the error returns
// release nothing.
UmObject *_UmModule_FromSpec(const UmModuleSpec &spec) {
    for (const UmModuleType &t : spec.types)
        if (ready_type(t.type) < 0)
            return nullptr;
    UmObject *module =
        Um_InitModule4(spec.name, spec.methods, spec.doc, nullptr, UMBRIX_API_VERSION);
    if (module == nullptr)
        return nullptr;
    if (add_types(module, spec) < 0 && spec.types_rule == UmInitRule::stop)
        return nullptr;
    if (add_exceptions(module, spec) < 0 && spec.exceptions_rule == UmInitRule::stop)
        return nullptr;
    if (_UmModule_AddIntConstants(module, spec.int_constants, spec.constants_rule) < 0 &&
        spec.constants_rule == UmInitRule::stop)
        return nullptr;
    if (add_string_constants(module, spec.string_constants, spec.constants_rule) < 0 &&
        spec.constants_rule == UmInitRule::stop)
        return nullptr;
    // The hook runs last, so it can rely on the types, exceptions and constants already being in
    // the module.
    if (spec.init != nullptr && spec.init(module) < 0)
        return nullptr;
    return module;
}

UmOutputBuffer::UmOutputBuffer(int size) : str_(UmString_FromStringAndSize(nullptr, size)) {}

int UmOutputBuffer::grow_to(long long new_size) {
    // A size that does not grow the buffer counts as failure too, which turns a caller stuck at
    // its limit into a memory error instead of an endless loop. The string is dropped, so the
    // buffer cannot be used afterwards.
    if (new_size > INT_MAX || new_size <= size()) {
        // A str cannot hold more than INT_MAX bytes.
        Um_CLEAR(str_);
        UmErr_NoMemory();
        return -1;
    }
    return _UmString_Resize(&str_, static_cast<int>(new_size));
}

// A cap of zero or less means no limit but INT_MAX. With size 16384 and cap 20000 the first call
// asks for 32768 and gets 20000; the next is cut to 20000 again, which is no growth, so grow_to
// fails.
int UmOutputBuffer::grow_doubling(int cap) {
    // The product is computed in long long because it may not fit an int: 1500000000 doubles to
    // 3000000000, which is then cut to INT_MAX.
    long long target = 2LL * size();
    if (target > INT_MAX)
        target = INT_MAX;
    if (cap > 0 && target > cap)
        target = cap;
    return grow_to(target);
}

// Hands the string to the caller, cut to the used bytes. The buffer must still hold a string,
// since its size is read without a null test, and it is empty afterwards even if the resize fails.
UmObject *UmOutputBuffer::finish(int used) {
    UmObject *result = str_;
    str_ = nullptr;
    if (used != UmString_GET_SIZE(result) && _UmString_Resize(&result, used) < 0)
        return nullptr;
    return result;
}
