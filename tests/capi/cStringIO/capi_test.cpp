// The native entry record of cStringIO, as the pickle module uses it: the
// growth rule of output objects, reads and lines handed out as pointers,
// and the record's getvalue, which differs from the method's.
#include <string>

#include "cstringio.h"
#include "umtest_env.h"

namespace {

// The start of an output object's record.
struct OutputHead {
    // The fields must keep the order and types of the module's own record, because the test reads
    // them through a cast.
    UmObject_HEAD
    char *buf;
    int pos;
    int string_size;
    int buf_size;
};

StringIOEntryRecord *record() {
    // The import runs once and every test gets the same pointer. It is null if the import failed,
    // with the error left for the caller to print.
    static StringIOEntryRecord *r =
        static_cast<StringIOEntryRecord *>(UmCObject_Import("cStringIO", "cStringIO_CAPI"));
    return r;
}

// Valid for output objects only, as the cast assumes their layout.
int buf_size(UmObject *o) { return reinterpret_cast<OutputHead *>(o)->buf_size; }

// Turns a str result into a C++ string. A null or another type is recorded as a failure and gives
// "", so the calling test goes on.
std::string str(UmObject *o) {
    if (o == nullptr || !UmString_Check(o)) {
        ADD_FAILURE() << "no str: " << um_take_error();
        return "";
    }
    // The size is passed along so that NUL bytes in the value are kept; the position test below
    // compares such bytes.
    return std::string(UmString_AS_STRING(o), UmString_GET_SIZE(o));
}

TEST(CStringIORecord, TypesAndGrowthRule) {
    StringIOEntryRecord *r = record();
    ASSERT_NE(r, nullptr) << um_take_error();
    UmRef out(r->new_output(128));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ob_type, r->OutputType);
    EXPECT_EQ(buf_size(out.get()), 128);
    std::string data(200, 'a');
    // 200 bytes don't fit into 128, but they do fit into the doubled 256.
    EXPECT_EQ(r->write(out.get(), data.data(), 200), 200);
    EXPECT_EQ(buf_size(out.get()), 256);  // twice the size was enough
    UmRef fresh(r->new_output(128));
    // A new object is used so that growth starts from 128 again: 300 exceeds 256, and the size
    // becomes 0 + 300 + 1.
    std::string more(300, 'b');
    EXPECT_EQ(r->write(fresh.get(), more.data(), 300), 300);
    EXPECT_EQ(buf_size(fresh.get()), 301);  // twice was not: the end plus one
    UmRef v(r->getvalue(fresh.get()));
    EXPECT_EQ(str(v.get()), more);

    UmRef s(UmString_FromString("line one\nline two"));
    UmRef in(r->new_input(s.get()));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->ob_type, r->InputType);
}

TEST(CStringIORecord, ReadsAndLinesPointIntoTheObject) {
    StringIOEntryRecord *r = record();
    UmRef s(UmString_FromString("line one\nline two"));
    UmRef in(r->new_input(s.get()));
    char *p;
    // The call returns the length and sets p into the object's data. The text isn't terminated
    // there, so it must be read together with n.
    int n = r->readline(in.get(), &p);
    EXPECT_EQ(std::string(p, n), "line one\n");
    // A str source is viewed, not copied.
    EXPECT_EQ(p, UmString_AS_STRING(s.get()));
    n = r->read(in.get(), &p, 4);
    EXPECT_EQ(std::string(p, n), "line");
    // Asking for more than is left gives just the remaining four characters.
    n = r->read(in.get(), &p, 100);
    EXPECT_EQ(std::string(p, n), " two");
    // The end of the data is reported as 0, which keeps it apart from the -1 of an error.
    EXPECT_EQ(r->read(in.get(), &p, 1), 0);
    EXPECT_EQ(r->readline(in.get(), &p), 0);
    n = r->read(in.get(), &p, -1);
    EXPECT_EQ(n, 0);
}

TEST(CStringIORecord, GetvalueUpToThePosition) {
    StringIOEntryRecord *r = record();
    UmRef out(r->new_output(16));
    r->write(out.get(), "abc", 3);
    // Moving back to 1 makes both versions stop after "a", although three bytes were written.
    UmRef seek1(UmObject_CallMethod(out.get(), "seek", "(i)", 1));
    UmRef entry(r->getvalue(out.get()));
    UmRef method(UmObject_CallMethod(out.get(), "getvalue", "(O)", Um_True));
    EXPECT_EQ(str(entry.get()), "a");
    EXPECT_EQ(str(method.get()), "a");
    // Position 10 lies beyond the three bytes written, and here the two differ: the record's
    // getvalue runs up to the position and includes seven zero bytes, while the method stops at
    // the end of the data.
    UmRef seek10(UmObject_CallMethod(out.get(), "seek", "(i)", 10));
    UmRef entry10(r->getvalue(out.get()));
    UmRef method10(UmObject_CallMethod(out.get(), "getvalue", "(O)", Um_True));
    EXPECT_EQ(str(entry10.get()), std::string("abc\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(str(method10.get()), "abc");

    UmRef close(UmObject_CallMethod(out.get(), "close", nullptr));
    char *p;
    // After closing, the functions that return a count give -1 and getvalue gives null. The error
    // is taken after each call, so that every check sees its own exception.
    EXPECT_EQ(r->write(out.get(), "x", 1), -1);
    EXPECT_EQ(um_take_error(), "ValueError: I/O operation on closed file");
    EXPECT_EQ(r->read(out.get(), &p, 1), -1);
    EXPECT_EQ(um_take_error(), "ValueError: I/O operation on closed file");
    EXPECT_EQ(r->getvalue(out.get()), nullptr);
    EXPECT_EQ(um_take_error(), "ValueError: I/O operation on closed file");
}

}  // namespace
