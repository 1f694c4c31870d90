// The thread module: starting threads on callables, plain locks, thread
// identities, leaving a thread, interrupting the main thread, and _local,
// an object whose attributes have a value of their own in each thread.
// A thin layer over the thread layer and the interpreter lock.
#include <cstddef>
#include <cstdlib>

#include "Umbrix.h"
#include "umthread.h"
#include "ummodule.hpp"
#include "umref.hpp"

namespace {

// Gives scripts plain locks, new threads and per-thread attribute storage on top of the thread
// layer. A new thread receives its callable and arguments in a heap record that t_bootstrap
// consumes and frees. A _local object keeps one dictionary per thread in that thread's state
// dictionary, under a key built from its address, and its attribute hooks swap the calling
// thread's dictionary into the object before the generic attribute code runs. The error class
// declared here is shared by the lock and thread functions and is handed by address to the module
// loader through thread_exceptions.
UmObject *thread_error_class = nullptr;

// ---------------------------------------------------------------------------
// Locks

struct lockobject {
    // The object owns its lock: new_lock allocates it and lock_dealloc frees it. An object whose
    // allocation failed never leaves new_lock, so the methods below use the lock without a null
    // check.
    UmObject_HEAD
    UmThreadLock lock;
};

extern UmTypeObject Locktype;

// Returns a new reference, or null with an error set.
UmObject *new_lock() {
    lockobject *self = UmObject_New(lockobject, &Locktype);
    if (self == nullptr)
        return nullptr;
    self->lock = UmThread_AllocateLock();
    if (self->lock == nullptr) {
        // The memory is given back directly rather than through lock_dealloc, which would try to
        // acquire and free a lock that does not exist.
        UmObject_Del(self);
        UmErr_SetString(thread_error_class, "can't allocate lock");
        return nullptr;
    }
    return (UmObject *)self;
}

// The lock is left unlocked before it is freed.
void lock_dealloc(UmObject *op) {
    lockobject *self = (lockobject *)op;
    // The attempt does not wait. If the lock was free it is now held by this call, and if it
    // failed somebody already held it, so in both cases the release on the next line has a held
    // lock to release.
    UmThread_AcquireLock(self->lock, 0);
    UmThread_ReleaseLock(self->lock);
    UmThread_FreeLock(self->lock);
    UmObject_Del(op);
}

// Other threads run while this one waits for the lock.
UmObject *lock_acquire(UmObject *op, UmObject *args) {
    lockobject *self = (lockobject *)op;
    // With no argument the call waits. acquire(0) returns False at once when the lock is taken.
    int waitflag = 1;
    if (!UmArg_ParseTuple(args, "|i:acquire", &waitflag))
        return nullptr;
    // The outcome is kept in a plain int because the bool object may be made only after the
    // interpreter lock has been taken back.
    int ok;
    Um_BEGIN_ALLOW_THREADS
    ok = UmThread_AcquireLock(self->lock, waitflag);
    Um_END_ALLOW_THREADS
    return UmBool_FromLong(ok);
}

// Sure to be held when a non-blocking acquisition fails.
UmObject *lock_release(UmObject *op, UmObject *) {
    lockobject *self = (lockobject *)op;
    // Success here means nobody held the lock, so the caller's release is an error. The probe's
    // own acquisition is undone first, which leaves the lock free as it was found.
    if (UmThread_AcquireLock(self->lock, 0)) {
        UmThread_ReleaseLock(self->lock);
        UmErr_SetString(thread_error_class, "release unlocked lock");
        return nullptr;
    }
    UmThread_ReleaseLock(self->lock);
    Um_INCREF(Um_None);
    return Um_None;
}

// There is no direct query, so the state is found by trying to take the lock without waiting.
// Success means it was free, and it is given back before False is returned; failure means it is
// held, and nothing has changed.
UmObject *lock_locked(UmObject *op, UmObject *) {
    lockobject *self = (lockobject *)op;
    if (UmThread_AcquireLock(self->lock, 0)) {
        UmThread_ReleaseLock(self->lock);
        return UmBool_FromLong(0);
    }
    return UmBool_FromLong(1);
}

const char acquire_doc[] =
    "acquire([wait]) -> None or bool\n"
    "(UmThread_acquire_lock() is an obsolete synonym)\n"
    "\n"
    "Lock the lock.  Without argument, this blocks if the lock is already\n"
    "locked (even by the same thread), waiting for another thread to release\n"
    "the lock, and return None once the lock is acquired.\n"
    "With an argument, this will only block if the argument is true,\n"
    "and the return value reflects whether the lock is acquired.\n"
    "The blocking operation is not interruptible.";

const char release_doc[] =
    "release()\n"
    "(UmThread_release_lock() is an obsolete synonym)\n"
    "\n"
    "Release the lock, allowing another thread that is blocked waiting for\n"
    "the lock to acquire the lock.  The lock must be in the locked state,\n"
    "but it needn't be locked by the same thread that unlocks it.";

const char locked_doc[] =
    "locked() -> bool\n"
    "(locked_lock() is an obsolete synonym)\n"
    "\n"
    "Return whether the lock is in the locked state.";

// The older names share the functions of the newer ones, so a change to one function changes both
// spellings. The null row ends the table.
UmMethodDef lock_methods[] = {
    {"acquire_lock", lock_acquire, METH_VARARGS, acquire_doc},
    {"acquire", lock_acquire, METH_VARARGS, acquire_doc},
    {"release_lock", lock_release, METH_NOARGS, release_doc},
    {"release", lock_release, METH_NOARGS, release_doc},
    {"locked_lock", lock_locked, METH_NOARGS, locked_doc},
    {"locked", lock_locked, METH_NOARGS, locked_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Attribute lookup on a lock goes through the method table alone.
UmObject *lock_getattr(UmObject *self, char *name) {
    return Um_FindMethod(lock_methods, self, name);
}

const char lock_doc[] =
    "A lock object is a synchronization primitive.  To create a lock,\n"
    "call the UmThread_allocate_lock() function.  Methods are:\n"
    "\n"
    "acquire() -- lock the lock, possibly blocking until it can be obtained\n"
    "release() -- unlock of the lock\n"
    "locked() -- test whether the lock is currently locked\n"
    "\n"
    "A lock is not owned by the thread that locked it; another thread may\n"
    "unlock it.  A thread attempting to lock a lock that it has already locked\n"
    "will block until another thread unlocks it.  Deadlocks may ensue.";

UmTypeObject Locktype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "thread.lock",
    .tp_basicsize = sizeof(lockobject),
    .tp_itemsize = 0,
    .tp_dealloc = lock_dealloc,
    .tp_getattr = lock_getattr,
    .tp_flags = 0,
    .tp_doc = lock_doc,
};

// ---------------------------------------------------------------------------
// Thread-local data

struct localobject {
    // The object owns a reference to each of the four fields. The key finds this object's entry in
    // a thread's state dictionary, where the dictionaries of the other threads stay while one of
    // them is in use here.
    UmObject_HEAD
    UmObject *key;
    // The constructor's arguments, saved so that local_getdict can run the initialiser again in
    // each further thread. Both may be null.
    UmObject *args;
    UmObject *kw;
    // The dictionary of the thread that last touched the object. It changes from thread to thread,
    // so code must go through local_getdict before relying on it.
    UmObject *dict;
};

extern UmTypeObject localtype;

UmObject *local_new(UmTypeObject *type, UmObject *args, UmObject *kw) {
    // Without an initialiser of its own the type has no use for arguments, so a plain _local(1) is
    // refused while _local() and empty arguments pass. A subclass with its own initialiser takes
    // what it likes.
    if (type->tp_init == UmBaseObject_Type.tp_init &&
        ((args != nullptr && UmObject_IsTrue(args)) || (kw != nullptr && UmObject_IsTrue(kw)))) {
        UmErr_SetString(UmExc_TypeError, "Initialization arguments are not supported");
        return nullptr;
    }
    // The holder drops the half-built object on each early return below; release() at the end
    // hands it to the caller.
    UmRef self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    localobject *lo = (localobject *)self.get();
    Um_XINCREF(args);
    lo->args = args;
    Um_XINCREF(kw);
    lo->kw = kw;
    // The address makes the key unique among living objects. It can be reused after the object
    // dies, which is why local_dealloc removes the entries: a later object at the same address
    // would otherwise find the old data.
    lo->key = UmString_FromFormat("thread.local.%p", (void *)lo);
    if (lo->key == nullptr)
        return nullptr;
    lo->dict = UmDict_New();
    if (lo->dict == nullptr)
        return nullptr;
    UmObject *tdict = UmThreadState_GetDict();
    if (tdict == nullptr) {
        UmErr_SetString(UmExc_SystemError, "Couldn't get thread-state dictionary");
        return nullptr;
    }
    // The creating thread's entry is stored before any initialiser runs. Attributes set by the
    // initialiser then find it, and local_getdict does not start the initialiser a second time in
    // this thread.
    if (UmDict_SetItem(tdict, lo->key, lo->dict) < 0)
        return nullptr;
    return self.release();
}

// The key is a string and refers to no other object, so it is left out.
int local_traverse(UmObject *op, visitproc visit, void *arg) {
    localobject *self = (localobject *)op;
    Um_VISIT(self->args);
    Um_VISIT(self->kw);
    Um_VISIT(self->dict);
    return 0;
}

int local_clear(UmObject *op) {
    localobject *self = (localobject *)op;
    Um_CLEAR(self->key);
    Um_CLEAR(self->args);
    Um_CLEAR(self->kw);
    Um_CLEAR(self->dict);
    return 0;
}

// The per-thread dictionaries live in the thread states: every thread's
// entry goes with the object.
void local_dealloc(UmObject *op) {
    localobject *self = (localobject *)op;
    // The entries must go before local_clear, which drops the key needed to find them.
    UmThreadState *tstate = UmThreadState_GET();
    if (self->key != nullptr && tstate != nullptr && tstate->interp != nullptr) {
        for (UmThreadState *t = UmInterpreterState_ThreadHead(tstate->interp); t != nullptr;
             t = UmThreadState_Next(t)) {
            // A thread that never touched the object has no entry, and deleting a missing key
            // would be an error, so presence is tested first.
            if (t->dict != nullptr && UmDict_GetItem(t->dict, self->key) != nullptr)
                UmDict_DelItem(t->dict, self->key);
        }
    }
    local_clear(op);
    // The type's own tp_free is used because the object may belong to a subclass.
    op->ob_type->tp_free(op);
}

// Borrowed: the calling thread's dictionary for the object, made (and the
// subclass initialiser run with the saved arguments) on the thread's first
// touch.
UmObject *local_getdict(localobject *self) {
    UmObject *tdict = UmThreadState_GetDict();
    if (tdict == nullptr) {
        UmErr_SetString(UmExc_SystemError, "Couldn't get thread-state dictionary");
        return nullptr;
    }
    UmObject *ldict = UmDict_GetItem(tdict, self->key);
    if (ldict != nullptr) {
        // Another thread used the object last. Suppose A sets x, then B touches the object: B's
        // dictionary replaces A's here, and on A's next touch this branch puts A's back. The field
        // is changed before the old reference is dropped, since dropping it can run other code
        // that looks at the object.
        if (ldict != self->dict) {
            Um_INCREF(ldict);
            UmObject *old = self->dict;
            self->dict = ldict;
            Um_XDECREF(old);
        }
        return ldict;
    }
    ldict = UmDict_New();
    if (ldict == nullptr)
        return nullptr;
    // The result is examined only after self->dict has taken over the new reference, so a failed
    // store leaks nothing.
    int stored = UmDict_SetItem(tdict, self->key, ldict);
    UmObject *old = self->dict;
    self->dict = ldict;
    Um_XDECREF(old);
    if (stored < 0)
        return nullptr;
    UmTypeObject *type = self->ob_type;
    // The entry is already in place at this point. If the initialiser ran first, its own attribute
    // assignments would come back here, find no entry and start it again without end.
    if (type->tp_init != UmBaseObject_Type.tp_init) {
        UmObject *args = self->args != nullptr ? self->args : nullptr;
        // Keeps the substitute tuple alive until the initialiser has returned.
        UmRef empty;
        if (args == nullptr) {
            empty = UmRef(UmTuple_New(0));
            if (!empty)
                return nullptr;
            args = empty.get();
        }
        if (type->tp_init((UmObject *)self, args, self->kw) < 0) {
            // The next touch tries the initialiser again.
            UmDict_DelItem(tdict, self->key);
            return nullptr;
        }
    }
    return self->dict;
}

UmObject *local_getattro(UmObject *op, UmObject *name) {
    localobject *self = (localobject *)op;
    UmObject *ldict = local_getdict(self);
    if (ldict == nullptr)
        return nullptr;
    // For the exact type a value in the thread's dictionary is returned directly. A subclass may
    // define descriptors that take precedence over it, so its lookups go to the generic code,
    // which reads the dictionary through tp_dictoffset.
    if (op->ob_type == &localtype) {
        UmObject *value = UmDict_GetItem(ldict, name);
        if (value != nullptr) {
            // The dictionary lookup gives a borrowed reference, while the caller expects its own.
            Um_INCREF(value);
            return value;
        }
    }
    return UmObject_GenericGetAttr(op, name);
}

// The call to local_getdict matters for its side effect: it points self->dict at the calling
// thread's dictionary, and the generic store then writes there. Without it the value would land in
// the dictionary of whichever thread came last.
int local_setattro(UmObject *op, UmObject *name, UmObject *v) {
    if (local_getdict((localobject *)op) == nullptr)
        return -1;
    return UmObject_GenericSetAttr(op, name, v);
}

// Does not switch dictionaries itself. An ordinary attribute access arrives through
// local_getattro, which has already done so.
UmObject *local_getdict_attr(UmObject *op, void *) {
    localobject *self = (localobject *)op;
    if (self->dict == nullptr) {
        UmErr_SetString(UmExc_AttributeError, "__dict__");
        return nullptr;
    }
    Um_INCREF(self->dict);
    return self->dict;
}

UmGetSetDef local_getset[] = {
    {"__dict__", local_getdict_attr, nullptr, "Local-data dictionary", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// tp_dictoffset ties the generic attribute functions to the dict field, so that swapping the field
// swaps the visible attributes.
UmTypeObject localtype = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "thread._local",
    .tp_basicsize = sizeof(localobject),
    .tp_itemsize = 0,
    .tp_dealloc = local_dealloc,
    .tp_getattro = local_getattro,
    .tp_setattro = local_setattro,
    .tp_flags = UM_TPFLAGS_DEFAULT | UM_TPFLAGS_BASETYPE,
    .tp_doc = "Thread-local data",
    .tp_traverse = local_traverse,
    .tp_clear = local_clear,
    .tp_getset = local_getset,
    .tp_dictoffset = offsetof(localobject, dict),
    .tp_new = local_new,
};

// ---------------------------------------------------------------------------
// Starting threads

struct bootstate {
    // The record holds its own references, with keyw null when absent. Once the thread has
    // started, the record belongs to t_bootstrap; if the start fails, the starting function cleans
    // it up.
    UmObject *func;
    UmObject *args;
    UmObject *keyw;
};

// Runs in the new thread: an escaping SystemExit ends the thread quietly,
// any other exception is reported on standard error.
void t_bootstrap(void *boot_raw) {
    bootstate *boot = (bootstate *)boot_raw;
    // The new thread has to hold the interpreter lock before it touches any object, including
    // those in the record.
    UmGILState_STATE state = UmThreadState_AutoEnsure();
    UmObject *res = UmEval_CallObjectWithKeywords(boot->func, boot->args, boot->keyw);
    if (res == nullptr) {
        // This is the exception that thread_exit_thread raises, so exit() ends a thread here
        // without a message.
        if (UmErr_ExceptionMatches(UmExc_SystemExit)) {
            UmErr_Clear();
        } else {
            UmSys_WriteStderr("Unhandled exception in thread started by ");
            // Falls back to the C stream when sys has no stderr, so that the callable is still
            // named ahead of the traceback.
            UmObject *file = UmSys_GetObject("stderr");
            if (file != nullptr)
                UmFile_WriteObject(boot->func, file, 0);
            else
                UmObject_Print(boot->func, stderr, 0);
            UmSys_WriteStderr("\n");
            UmErr_PrintEx(0);
        }
    } else {
        Um_DECREF(res);
    }
    // These drops may destroy objects, so they come before the interpreter lock is given up below.
    Um_DECREF(boot->func);
    Um_DECREF(boot->args);
    Um_XDECREF(boot->keyw);
    free(boot);
    UmThreadState_AutoRelease(state);
    UmThread_ExitThread();
}

UmObject *thread_start_new_thread(UmObject *, UmObject *fargs) {
    UmObject *func, *args, *keyw = nullptr;
    if (!UmArg_ParseTuple(fargs, "OO|O:start_new_thread", &func, &args, &keyw))
        return nullptr;
    // The arguments are checked here, in the caller's thread, where the error can still be raised
    // to the caller.
    if (!UmCallable_Check(func)) {
        UmErr_SetString(UmExc_TypeError, "first arg must be callable");
        return nullptr;
    }
    if (!UmTuple_Check(args)) {
        UmErr_SetString(UmExc_TypeError, "2nd arg must be a tuple");
        return nullptr;
    }
    if (keyw != nullptr && !UmDict_Check(keyw)) {
        UmErr_SetString(UmExc_TypeError, "optional 3rd arg must be a dictionary");
        return nullptr;
    }
    bootstate *boot = (bootstate *)malloc(sizeof(bootstate));
    if (boot == nullptr)
        return UmErr_NoMemory();
    boot->func = func;
    boot->args = args;
    boot->keyw = keyw;
    // The parsed arguments are borrowed from the call. The new thread may outlive that call, so it
    // needs references of its own, taken before it starts.
    Um_INCREF(func);
    Um_INCREF(args);
    Um_XINCREF(keyw);
    // The interpreter lock has to be set up before a second thread can compete for it.
    UmEval_InitThreads();
    long ident = UmThread_StartNewThread(t_bootstrap, boot);
    // No thread took the record, so its references and memory are released here. After a
    // successful start it must not be touched, because the new thread may already have freed it.
    if (ident == 0) {
        UmErr_SetString(thread_error_class, "can't start new thread\n");
        Um_DECREF(func);
        Um_DECREF(args);
        Um_XDECREF(keyw);
        free(boot);
        return nullptr;
    }
    return UmInt_FromLong(ident);
}

// Leaves by raising, not by stopping the thread on the spot: callers' cleanup code runs, and a
// handler that catches SystemExit keeps the thread alive.
UmObject *thread_exit_thread(UmObject *, UmObject *) {
    UmErr_SetNone(UmExc_SystemExit);
    return nullptr;
}

UmObject *thread_interrupt_main(UmObject *, UmObject *) {
    UmErr_SetInterrupt();
    Um_INCREF(Um_None);
    return Um_None;
}

UmObject *thread_allocate_lock(UmObject *, UmObject *) { return new_lock(); }

UmObject *thread_get_ident(UmObject *, UmObject *) {
    long ident = UmThread_GetThreadIdent();
    // The value -1 is treated as the thread layer's failure mark and never reaches the caller as
    // an identity.
    if (ident == -1) {
        UmErr_SetString(thread_error_class, "no current thread ident");
        return nullptr;
    }
    return UmInt_FromLong(ident);
}

const char start_new_doc[] =
    "start_new_thread(function, args[, kwargs])\n"
    "(start_new() is an obsolete synonym)\n"
    "\n"
    "Start a new thread and return its identifier.  The thread will call the\n"
    "function with positional arguments from the tuple args and keyword arguments\n"
    "taken from the optional dictionary kwargs.  The thread exits when the\n"
    "function returns; the return value is ignored.  The thread will also exit\n"
    "when the function raises an unhandled exception; a stack trace will be\n"
    "printed unless the exception is SystemExit.\n";

const char allocate_doc[] =
    "allocate_lock() -> lock object\n"
    "(allocate() is an obsolete synonym)\n"
    "\n"
    "Create a new lock object.  See LockType.__doc__ for information about locks.";

const char exit_doc[] =
    "exit()\n"
    "(UmThread_exit_thread() is an obsolete synonym)\n"
    "\n"
    "This is synonymous to ``raise SystemExit''.  It will cause the current\n"
    "thread to exit silently unless the exception is caught.";

const char interrupt_doc[] =
    "interrupt_main()\n"
    "\n"
    "Raise a KeyboardInterrupt in the main thread.\n"
    "A subthread can use this function to interrupt the main thread.";

const char get_ident_doc[] =
    "get_ident() -> integer\n"
    "\n"
    "Return a non-zero integer that uniquely identifies the current thread\n"
    "amongst other threads that exist simultaneously.\n"
    "This may be used to identify per-thread resources.\n"
    "Even though on some platforms threads identities may appear to be\n"
    "allocated consecutive numbers starting at 1, this behavior should not\n"
    "be relied upon, and the number should be seen purely as a magic cookie.\n"
    "A thread's identity may be reused for another thread after it exits.";

UmMethodDef thread_methods[] = {
    {"start_new_thread", thread_start_new_thread, METH_VARARGS, start_new_doc},
    {"start_new", thread_start_new_thread, METH_VARARGS, start_new_doc},
    {"allocate_lock", thread_allocate_lock, METH_NOARGS, allocate_doc},
    {"allocate", thread_allocate_lock, METH_NOARGS, allocate_doc},
    {"exit_thread", thread_exit_thread, METH_NOARGS, exit_doc},
    {"exit", thread_exit_thread, METH_NOARGS, exit_doc},
    {"interrupt_main", thread_interrupt_main, METH_NOARGS, interrupt_doc},
    {"get_ident", thread_get_ident, METH_NOARGS, get_ident_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char thread_doc[] =
    "This module provides primitive operations to write multi-threaded programs.\n"
    "The 'threading' module provides a more convenient interface.";

// The names under which the two types are published in the module.
const UmModuleType thread_types[] = {
    {"LockType", &Locktype},
    {"_local", &localtype},
};

const UmModuleException thread_exceptions[] = {
    {"error", "thread.error", &thread_error_class},
};

// Runs as the module's init hook; returning 0 reports success.
int start_thread_layer(UmObject *) {
    UmThread_InitThread();
    return 0;
}

const UmModuleSpec thread_module = {
    .name = "thread",
    .doc = thread_doc,
    .methods = thread_methods,
    .types = thread_types,
    .exceptions = thread_exceptions,
    .init = start_thread_layer,
};

}  // namespace

extern "C" void initthread(void) { _UmModule_FromSpec(thread_module); }
