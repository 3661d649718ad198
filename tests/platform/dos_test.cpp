// DOS directories, attributes, the current directory and the program path.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos.h"
#include "platform/pc/pc.h"

namespace {

// Runs the DOS-style directory and file calls on real files and compares them with what the host
// system reports. Each fixture test gets an empty temporary folder in root. The current directory
// belongs to the whole process, so it is saved before a test and restored after it, which lets a
// test change directory and use relative names. The program path test needs no folder and stands
// outside the fixture.
struct DosTest : ::testing::Test {
    char saved[PATH_MAX];
    std::string root;
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
        char tmpl[] = "/tmp/harmola-dos-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
    }
    void TearDown() override {
        // Leaves root before it is deleted; otherwise the process would stand in a removed folder
        // and the next SetUp's getcwd would fail.
        ASSERT_EQ(0, chdir(saved));
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    void Touch(const std::string &name) {
        FILE *f = fopen((root + "/" + name).c_str(), "wb");
        // A failed assertion here returns from Touch only; the calling test is marked failed but
        // runs on.
        ASSERT_NE(nullptr, f);
        fclose(f);
    }
};

std::vector<std::string> ReadAll(const char *path) {
    std::vector<std::string> names;
    Dos_Dir *dir = Dos_OpenDir(path);
    // ASSERT_NE cannot be used in a function that returns a value. After a null dir the loop ends
    // at once, since Dos_ReadDir gives null for null.
    EXPECT_NE(nullptr, dir);
    while (Dos_DirEntry *e = Dos_ReadDir(dir)) {
        names.push_back(e->d_name);
    }
    Dos_CloseDir(dir);
    return names;
}

TEST_F(DosTest, DirectoryReadGivesDotEntriesFirstThenNames) {
    Touch("b.wav");
    Touch("A.XI");
    ASSERT_EQ(0, mkdir((root + "/sub").c_str(), 0755));
    // b.wav is created before A.XI, so names in order of creation would not pass.
    std::vector<std::string> expected = {".", "..", "A.XI", "b.wav", "sub"};
    EXPECT_EQ(expected, ReadAll(root.c_str()));
    EXPECT_EQ(nullptr, Dos_OpenDir((root + "/missing").c_str()));
    EXPECT_EQ(nullptr, Dos_ReadDir(nullptr));
}

TEST_F(DosTest, CurrentDirectoryIsDriveColonPath) {
    ASSERT_EQ(0, Dos_ChangeDirectory(root.c_str()));
    char buffer[200];
    ASSERT_EQ(0, Dos_GetCurrentDirectory(buffer, sizeof buffer));
    EXPECT_EQ("C:" + root, std::string(buffer));
    ASSERT_EQ(0, Dos_ChangeDirectory("/"));
    ASSERT_EQ(0, Dos_GetCurrentDirectory(buffer, sizeof buffer));
    EXPECT_STREQ("C:/", buffer) << "a root is three characters";
    ASSERT_EQ(0, Dos_ChangeDirectory(root.c_str()));
    char small[8];
    ASSERT_EQ(0, Dos_GetCurrentDirectory(small, sizeof small));
    // Seven characters and the terminator fill the eight bytes, here "C:/tmp/"; a cut path still
    // returns 0.
    EXPECT_EQ(7u, strlen(small)) << "cut to fit";
}

TEST_F(DosTest, ChangeDirectoryFailureKeepsTheDirectory) {
    ASSERT_EQ(0, Dos_ChangeDirectory(root.c_str()));
    Touch("file.wav");
    EXPECT_EQ(-1, Dos_ChangeDirectory("nowhere"));
    EXPECT_EQ(-1, Dos_ChangeDirectory("file.wav"));
    char buffer[PATH_MAX];
    Dos_GetCurrentDirectory(buffer, sizeof buffer);
    EXPECT_EQ("C:" + root, std::string(buffer));
    ASSERT_EQ(0, mkdir("sub", 0755));
    ASSERT_EQ(0, Dos_ChangeDirectory("sub"));
    ASSERT_EQ(0, Dos_ChangeDirectory(".."));
    Dos_GetCurrentDirectory(buffer, sizeof buffer);
    EXPECT_EQ("C:" + root, std::string(buffer));
}

TEST_F(DosTest, AttributesByName) {
    ASSERT_EQ(0, Dos_ChangeDirectory(root.c_str()));
    Touch("x.wav");
    ASSERT_EQ(0, mkdir("X.WAV", 0755));
    EXPECT_EQ(Dos_AttrDirectory, Dos_GetFileAttributes("X.WAV") & Dos_AttrDirectory);
    EXPECT_EQ(0, Dos_GetFileAttributes("x.wav") & Dos_AttrDirectory);
    EXPECT_EQ(Dos_AttrDirectory, Dos_GetFileAttributes("..") & Dos_AttrDirectory);
    // -1 has all its bits set, so a caller must compare with -1 before masking out a flag.
    EXPECT_EQ(-1, Dos_GetFileAttributes("gone"));
}

TEST_F(DosTest, CommitFileWritesThrough) {
    FILE *f = fopen((root + "/c.wav").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("data", f);
    // The file is still open, so the four bytes show up in stat only if the commit also flushes
    // stdio's buffer.
    EXPECT_EQ(0, Dos_CommitFile(f));
    struct stat st;
    ASSERT_EQ(0, stat((root + "/c.wav").c_str(), &st));
    EXPECT_EQ(4, st.st_size);
    fclose(f);
}

TEST(ProgramPath, IsTheExecutablesFullPath) {
    char path[4096];
    ASSERT_EQ(0, Pc_ProgramPath(path, sizeof path));
    EXPECT_EQ('/', path[0]);
    EXPECT_NE(nullptr, strstr(path, "platform_tests"));
    char exe[4096];
    // readlink writes no terminator, so one byte is held back for the zero stored at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_STREQ(exe, path);
}

} // namespace
