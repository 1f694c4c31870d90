// UmRef: a C++ owner of one object reference for the interpreter's own
// sources, released on every exit path. Not part of the C-level interface.
#ifndef UM_UMREF_HPP
#define UM_UMREF_HPP

#include "object.h"

class UmRef {
public:
    UmRef() noexcept : p_(nullptr) {}
    // Takes over a new reference (which may be null).
    explicit UmRef(UmObject *owned) noexcept : p_(owned) {}
    UmRef(const UmRef &) = delete;
    UmRef &operator=(const UmRef &) = delete;
    UmRef(UmRef &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    UmRef &operator=(UmRef &&o) noexcept {
        if (this != &o) {
            UmObject *old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            Um_XDECREF(old);
        }
        return *this;
    }
    ~UmRef() { Um_XDECREF(p_); }

    // A new owner of a borrowed reference.
    static UmRef borrow(UmObject *o) noexcept {
        Um_XINCREF(o);
        return UmRef(o);
    }

    UmObject *get() const noexcept { return p_; }
    UmObject *operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Gives the reference away to the caller.
    UmObject *release() noexcept {
        UmObject *o = p_;
        p_ = nullptr;
        return o;
    }
    // Replaces the held reference with a new one (taken over).
    void reset(UmObject *owned = nullptr) noexcept {
        UmObject *old = p_;
        p_ = owned;
        Um_XDECREF(old);
    }

private:
    UmObject *p_;
};

#endif  // UM_UMREF_HPP
