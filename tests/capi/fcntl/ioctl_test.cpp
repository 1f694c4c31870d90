// ioctl with a writable buffer (a read-write buffer object, as scripts
// cannot make one yet): the mutate flag, its FutureWarning only for three
// arguments, and the 1024-byte limit. FIONREAD on a pipe gives a known
// count without a terminal.
#include "graminit.h"
#include "umtest_env.h"

#include <string.h>
#include <unistd.h>

#include <string>

namespace {

constexpr long kFionread = 0x4004667f;  // the published request

struct Pipe {
    int fds[2];
    Pipe() {
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], "hello", 5), 5);
    }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
};

// A read-write buffer object of `size` bytes, zeroed; *data is its memory.
UmObject *writable_buffer(int size, char **data) {
    UmObject *b = UmBuffer_New(size);
    if (b == nullptr)
        return nullptr;
    void *p;
    if (b->ob_type->tp_as_buffer->bf_getwritebuffer(b, 0, &p) != size) {
        Um_DECREF(b);
        return nullptr;
    }
    memset(p, 0, size);
    *data = static_cast<char *>(p);
    return b;
}

UmObject *main_dict() { return UmModule_GetDict(UmImport_AddModule("__main__")); }

int int_at(const char *p) {
    int v;
    memcpy(&v, p, sizeof v);
    return v;
}

UmObject *ioctl_call(const char *format, ...) {
    UmRef module(UmImport_ImportModule("fcntl"));
    if (!module)
        return nullptr;
    UmRef function(UmObject_GetAttrString(module.get(), "ioctl"));
    va_list va;
    va_start(va, format);
    UmRef args(Um_VaBuildValue(format, va));
    va_end(va);
    if (!function || !args)
        return nullptr;
    return UmObject_CallObject(function.get(), args.get());
}

TEST(Ioctl, MutateFlagWritesIntoTheBuffer) {
    Pipe p;
    for (int size : {4, 1024, 2000}) {
        char *data;
        UmRef buffer(writable_buffer(size, &data));
        ASSERT_TRUE(buffer);
        UmRef r(ioctl_call("(ilOi)", p.fds[0], kFionread, buffer.get(), 1));
        ASSERT_TRUE(r) << size << ": " << um_take_error();
        EXPECT_EQ(UmInt_AsLong(r.get()), 0) << size;
        EXPECT_EQ(int_at(data), 5) << size;
    }
}

TEST(Ioctl, ThreeArgumentsWarnAndLeaveTheBuffer) {
    Pipe p;
    char *data;
    UmRef buffer(writable_buffer(4, &data));
    ASSERT_TRUE(buffer);
    // A warnings module that records what it is given.
    ASSERT_EQ(UmRun_SimpleString("import sys, imp\n"
                                 "w = imp.new_module('warnings')\n"
                                 "w.log = []\n"
                                 "def warn(message, category, *rest):\n"
                                 "    w.log.append((message, category.__name__))\n"
                                 "w.warn = warn\n"
                                 "sys.modules['warnings'] = w\n"),
              0);
    UmRef r(ioctl_call("(ilO)", p.fds[0], kFionread, buffer.get()));
    ASSERT_TRUE(r) << um_take_error();
    UmRef log(UmRun_String("sys.modules['warnings'].log", eval_input, main_dict(), main_dict()));
    EXPECT_EQ(um_repr(log.get()),
              "[('ioctl with mutable buffer will mutate the buffer by default in 2.5', 'FutureWarning')]");
    ASSERT_TRUE(UmString_Check(r.get()));
    EXPECT_EQ(int_at(UmString_AS_STRING(r.get())), 5);
    EXPECT_EQ(int_at(data), 0);

    // An explicit flag of 0 does not warn.
    UmRef r0(ioctl_call("(ilOi)", p.fds[0], kFionread, buffer.get(), 0));
    ASSERT_TRUE(r0) << um_take_error();
    EXPECT_TRUE(UmString_Check(r0.get()));
    UmRef log2(UmRun_String("len(sys.modules['warnings'].log)", eval_input, main_dict(), main_dict()));
    EXPECT_EQ(um_repr(log2.get()), "1");
}

TEST(Ioctl, WithoutMutateABufferPast1024BytesIsRefused) {
    Pipe p;
    char *data;
    UmRef buffer(writable_buffer(1025, &data));
    ASSERT_TRUE(buffer);
    UmRef r(ioctl_call("(ilOi)", p.fds[0], kFionread, buffer.get(), 0));
    EXPECT_FALSE(r);
    EXPECT_EQ(um_take_error(), "ValueError: ioctl string arg too long");
}

}  // namespace
