// Full names of files, as the messages give them.
#include "ContactsFile.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

// None of these paths is created first, so the names must resolve without the files being there.
TEST(ExpandFileName, MakesAnAbsolutePath)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    EXPECT_EQ(contacts::ExpandFileName("/a/b/../c/./d.csv"), "/a/c/d.csv");
    // Run from the root, here is already "/"; keeping it would make the expected name "//x.csv".
    EXPECT_EQ(contacts::ExpandFileName("x.csv"), (here == "/" ? "" : here) + "/x.csv");
    EXPECT_EQ(contacts::ExpandFileName("//a//b"), "/a/b");
    // The root has no parent, so ".." stays there instead of leaving an empty name.
    EXPECT_EQ(contacts::ExpandFileName("/.."), "/");
    EXPECT_EQ(contacts::ExpandFileName("/a/b/"), "/a/b");
    EXPECT_EQ(contacts::ExpandFileName("/a/b/.."), "/a");
    EXPECT_EQ(contacts::ExpandFileName("/"), "/");
}
