// The posix module's set-up: environ is a snapshot of the C library's
// environment in which the first occurrence of a name wins, and a second
// initialisation keeps the record types.
#include <unistd.h>

#include <utility>

#include "umtest_env.h"

extern "C" void initposix(void);

namespace {

UmObject *posix_attr(const char *name) {
    UmRef posix(UmImport_ImportModule("posix"));
    if (!posix)
        return nullptr;
    return UmObject_GetAttrString(posix.get(), name);
}

TEST(PosixSetUp, EnvironIsASnapshotWhereTheFirstNameWins) {
    char a1[] = "A=1", a2[] = "A=2", b[] = "B=x=y", bare[] = "NOEQUALS", empty[] = "=empty";
    char *entries[] = {a1, a2, b, bare, empty, nullptr};
    char **saved = environ;
    environ = entries;
    initposix();
    environ = saved;
    ASSERT_EQ(um_take_error(), "");
    UmRef env(posix_attr("environ"));
    ASSERT_TRUE(env && UmDict_Check(env.get())) << um_take_error();
    EXPECT_EQ(UmDict_Size(env.get()), 3);
    for (auto [key, value] : {std::pair{"A", "'1'"}, {"B", "'x=y'"}, {"", "'empty'"}})
        EXPECT_EQ(um_repr(UmDict_GetItemString(env.get(), key)), value) << key;
    // The process's own environment comes back with the next set-up.
    initposix();
    env.reset(posix_attr("environ"));
    ASSERT_TRUE(env) << um_take_error();
    EXPECT_EQ(UmDict_GetItemString(env.get(), "A"), nullptr);
}

TEST(PosixSetUp, ASecondInitialisationKeepsTheRecordTypes) {
    UmRef stat_result(posix_attr("stat_result"));
    UmRef statvfs_result(posix_attr("statvfs_result"));
    UmRef names(posix_attr("sysconf_names"));
    initposix();
    ASSERT_EQ(um_take_error(), "");
    UmRef again(posix_attr("stat_result"));
    UmRef again_vfs(posix_attr("statvfs_result"));
    UmRef names_again(posix_attr("sysconf_names"));
    EXPECT_EQ(again.get(), stat_result.get());
    EXPECT_EQ(again_vfs.get(), statvfs_result.get());
    EXPECT_EQ(um_repr(names_again.get()), um_repr(names.get()));
    UmRef items(Um_BuildValue("(iiiiiiiiii)", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
    UmRef r(UmObject_CallFunction(again.get(), "(O)", items.get()));
    ASSERT_TRUE(r) << um_take_error();
    UmRef mtime(UmObject_GetAttrString(r.get(), "st_mtime"));
    EXPECT_EQ(um_repr(mtime.get()), "8");
}

}  // namespace
