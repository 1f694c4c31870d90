// Helpers of the evaluation-loop tests: a small assembler that builds code
// objects instruction by instruction (with labels for jumps and a line
// table), a fresh module namespace to run them in, and capture of what the
// print statement writes to sys.stdout.
#ifndef UMTEST_EVAL_HELPERS_H
#define UMTEST_EVAL_HELPERS_H

#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "opcode.h"
#include "umtest_env.h"

namespace evaltest {

inline UmRef str(const char *s) { return UmRef(UmString_FromString(s)); }
inline UmRef num(long v) { return UmRef(UmInt_FromLong(v)); }

// A tuple of new references to the given objects.
inline UmRef tuple_of(std::initializer_list<UmObject *> items) {
    UmRef t(UmTuple_New((int)items.size()));
    int i = 0;
    for (UmObject *o : items) {
        Um_INCREF(o);
        UmTuple_SET_ITEM(t.get(), i++, o);
    }
    return t;
}

inline UmRef names_tuple(const std::vector<std::string> &names) {
    UmRef t(UmTuple_New((int)names.size()));
    for (size_t i = 0; i < names.size(); i++)
        UmTuple_SET_ITEM(t.get(), (int)i, UmString_FromString(names[i].c_str()));
    return t;
}

// Builds one code object. Jumps name labels; relative jumps are resolved
// against the next instruction, absolute ones to the label's offset.
class Asm {
public:
    explicit Asm(std::string name = "?", int firstlineno = 1)
        : name_(std::move(name)), firstlineno_(firstlineno), line_(firstlineno) {}

    int argcount = 0;
    int flags = 0;
    int stacksize = 32;
    std::string filename = "<asm>";
    std::vector<std::string> varnames, freevars, cellvars;

    // Index of a constant (the reference is taken over).
    int ko(UmObject *owned) {
        consts_.emplace_back(owned);
        return (int)consts_.size() - 1;
    }
    // Index of a constant given as a borrowed reference.
    int kb(UmObject *borrowed) {
        Um_INCREF(borrowed);
        return ko(borrowed);
    }
    int k(long v) { return ko(UmInt_FromLong(v)); }
    int ks(const char *s) { return ko(UmString_FromString(s)); }
    int knone() {
        Um_INCREF(Um_None);
        return ko(Um_None);
    }
    // Index of a name in co_names.
    int n(const std::string &s) {
        for (size_t i = 0; i < names_.size(); i++)
            if (names_[i] == s)
                return (int)i;
        names_.push_back(s);
        return (int)names_.size() - 1;
    }
    // Index of a local; new names are appended to co_varnames.
    int v(const std::string &s) {
        for (size_t i = 0; i < varnames.size(); i++)
            if (varnames[i] == s)
                return (int)i;
        varnames.push_back(s);
        return (int)varnames.size() - 1;
    }

    Asm &op(int opcode) {
        bytes_.push_back((unsigned char)opcode);
        return *this;
    }
    Asm &op(int opcode, int arg) {
        if ((unsigned)arg > 0xFFFF) {
            op2(EXTENDED_ARG, (int)((unsigned)arg >> 16));
            arg &= 0xFFFF;
        }
        op2(opcode, arg);
        return *this;
    }
    // A jump to a label (relative for the forward kinds, absolute else).
    Asm &jump(int opcode, const std::string &label) {
        fixups_.push_back({(int)bytes_.size(), label, opcode != JUMP_ABSOLUTE && opcode != CONTINUE_LOOP});
        op2(opcode, 0);
        return *this;
    }
    Asm &label(const std::string &name) {
        labels_[name] = (int)bytes_.size();
        return *this;
    }
    // The following instructions belong to source line n (n >= the
    // current line).
    Asm &line(int n) {
        int addr = (int)bytes_.size();
        int daddr = addr - last_addr_, dline = n - line_;
        while (daddr > 255) {
            lnotab_ += (char)255;
            lnotab_ += (char)0;
            daddr -= 255;
        }
        while (dline > 255) {
            lnotab_ += (char)daddr;
            lnotab_ += (char)255;
            daddr = 0;
            dline -= 255;
        }
        if (daddr != 0 || dline != 0) {
            lnotab_ += (char)daddr;
            lnotab_ += (char)dline;
        }
        last_addr_ = addr;
        line_ = n;
        return *this;
    }
    int offset() const { return (int)bytes_.size(); }

    UmRef build() {
        for (const Fixup &fx : fixups_) {
            int target = labels_.at(fx.label);
            int arg = fx.relative ? target - (fx.at + 3) : target;
            bytes_[fx.at + 1] = (unsigned char)(arg & 0xFF);
            bytes_[fx.at + 2] = (unsigned char)(arg >> 8);
        }
        UmRef code(UmString_FromStringAndSize((const char *)bytes_.data(), (int)bytes_.size()));
        UmRef consts(UmTuple_New((int)consts_.size()));
        for (size_t i = 0; i < consts_.size(); i++) {
            UmObject *c = consts_[i].get();
            Um_INCREF(c);
            UmTuple_SET_ITEM(consts.get(), (int)i, c);
        }
        UmRef names = names_tuple(names_);
        UmRef vn = names_tuple(varnames);
        UmRef fv = names_tuple(freevars);
        UmRef cv = names_tuple(cellvars);
        UmRef fn = str(filename.c_str());
        UmRef nm = str(name_.c_str());
        UmRef lt(UmString_FromStringAndSize(lnotab_.data(), (int)lnotab_.size()));
        return UmRef((UmObject *)UmCode_New(argcount, (int)varnames.size(), stacksize, flags, code.get(),
                                            consts.get(), names.get(), vn.get(), fv.get(), cv.get(),
                                            fn.get(), nm.get(), firstlineno_, lt.get()));
    }

private:
    struct Fixup {
        int at;
        std::string label;
        bool relative;
    };
    void op2(int opcode, int arg) {
        bytes_.push_back((unsigned char)opcode);
        bytes_.push_back((unsigned char)(arg & 0xFF));
        bytes_.push_back((unsigned char)((arg >> 8) & 0xFF));
    }

    std::string name_;
    int firstlineno_;
    int line_;
    int last_addr_ = 0;
    std::string lnotab_;
    std::vector<unsigned char> bytes_;
    std::vector<UmRef> consts_;
    std::vector<std::string> names_;
    std::map<std::string, int> labels_;
    std::vector<Fixup> fixups_;
};

// Flags of function code: optimised, new locals (CO_NOFREE is added by
// UmCode_New when there are no cells).
constexpr int kFunctionFlags = CO_OPTIMIZED | CO_NEWLOCALS;

// A fresh module namespace with the interpreter's builtins.
inline UmRef new_globals() {
    UmRef g(UmDict_New());
    UmObject *bimod = UmDict_GetItemString(UmThreadState_Get()->interp->modules, "__builtin__");
    UmDict_SetItemString(g.get(), "__builtins__", bimod);
    UmRef name = str("__test__");
    UmDict_SetItemString(g.get(), "__name__", name.get());
    return g;
}

// Replaces sys.stdout by a temporary file while it lives; text() gives what
// was written so far.
class CaptureStdout {
public:
    CaptureStdout() {
        fp_ = tmpfile();
        old_ = UmRef::borrow(UmSys_GetObject("stdout"));
        file_.reset(UmFile_FromFile(fp_, (char *)"<captured>", (char *)"w+", fclose));
        UmSys_SetObject("stdout", file_.get());
    }
    ~CaptureStdout() {
        if (old_)
            UmSys_SetObject("stdout", old_.get());
        else
            UmDict_DelItemString(UmThreadState_Get()->interp->sysdict, "stdout");
    }
    std::string text() {
        fflush(fp_);
        long end = ftell(fp_);
        std::string out((size_t)end, '\0');
        rewind(fp_);
        size_t got = fread(out.data(), 1, (size_t)end, fp_);
        out.resize(got);
        fseek(fp_, end, SEEK_SET);
        return out;
    }
    UmObject *file() const { return file_.get(); }

private:
    FILE *fp_;
    UmRef old_;
    UmRef file_;
};

// Runs module code in the namespace; the result of the code, or null with
// the error pending.
inline UmRef run(UmObject *code, UmObject *globals) {
    return UmRef(UmEval_EvalCode(code, globals, globals));
}

// Runs module code in a fresh namespace and gives "ok" or the exception as
// "Class: message".
inline std::string run_status(UmObject *code) {
    UmRef g = new_globals();
    UmRef r = run(code, g.get());
    if (!r)
        return um_take_error();
    return "ok";
}

// Runs code in globals; what it printed, followed by "!Class: message"
// when it raised.
inline std::string run_printing(UmObject *code, UmObject *globals) {
    CaptureStdout out;
    UmRef r = run(code, globals);
    std::string text = out.text();
    if (!r)
        text += "!" + um_take_error();
    return text;
}

// Ends the code with "return None", runs it as a module and gives what it
// printed, followed by "!Class: message" when it raised.
inline std::string run_module(Asm &a, UmObject *globals = nullptr) {
    a.op(LOAD_CONST, a.knone()).op(RETURN_VALUE);
    UmRef code = a.build();
    if (!code)
        return "!build: " + um_take_error();
    UmRef g = globals != nullptr ? UmRef::borrow(globals) : new_globals();
    return run_printing(code.get(), g.get());
}

}  // namespace evaltest

#endif  // UMTEST_EVAL_HELPERS_H
