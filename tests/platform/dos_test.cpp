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

// Runs the DOS-style directory calls on real host files. Each test of the fixture gets a new
// folder under /tmp, fills it with Touch and mkdir, and asks for listings, attributes and the
// current directory by DOS names. The current directory belongs to the whole process, so SetUp
// saves it and TearDown goes back before the folder is deleted. ReadAll gives a listing as a list
// of shown names. The last test stands outside the fixture and compares the program's path with
// the system's own answer.
struct DosTest : ::testing::Test {
    char saved[PATH_MAX];
    std::string root;
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
        // A writable array and not a pointer to a literal, because mkdtemp writes the chosen name
        // over the X's.
        char tmpl[] = "/tmp/harmola-dos-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
    }
    void TearDown() override {
        // First out of the folder, then delete it: a test may have ended inside it, and the next
        // one needs a current directory that exists.
        ASSERT_EQ(0, chdir(saved));
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    // Makes an empty file by its path under the test's folder, so it works whatever the current
    // directory is.
    void Touch(const std::string &name) {
        FILE *f = fopen((root + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fclose(f);
    }
};

std::vector<std::string> ReadAll(const char *path) {
    std::vector<std::string> names;
    Dos_Dir *dir = Dos_OpenDir(path);
    EXPECT_NE(nullptr, dir);
    // The name is copied before the next read, so the list does not depend on the entry staying as
    // it was. A null folder ends the loop at once, as Dos_ReadDir gives null for it.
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
    // Sorted by bytes and not by the order of making: 'A' (41h) comes before 'b' (62h).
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
    // Seven characters and the zero: the path comes back as "C:/tmp/", and the cut still counts as
    // success.
    char small[8];
    ASSERT_EQ(0, Dos_GetCurrentDirectory(small, sizeof small));
    EXPECT_EQ(7u, strlen(small)) << "cut to fit";
}

TEST_F(DosTest, ChangeDirectoryFailureKeepsTheDirectory) {
    ASSERT_EQ(0, Dos_ChangeDirectory(root.c_str()));
    Touch("file.wav");
    // A name that is not there and a name that is a file fail alike, and neither may move the
    // current directory.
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
    // The host tells the two names apart by case, so both exist at once; an exact match must win,
    // or the file would be taken for the folder.
    ASSERT_EQ(0, mkdir("X.WAV", 0755));
    EXPECT_EQ(Dos_AttrDirectory, Dos_GetFileAttributes("X.WAV") & Dos_AttrDirectory);
    EXPECT_EQ(0, Dos_GetFileAttributes("x.wav") & Dos_AttrDirectory);
    EXPECT_EQ(Dos_AttrDirectory, Dos_GetFileAttributes("..") & Dos_AttrDirectory);
    EXPECT_EQ(-1, Dos_GetFileAttributes("gone"));
}

// The host's names are read in code page 437, and each DOS name finds its host file again, a
// '?' standing for a character without a place matched against the folder's names.
TEST_F(DosTest, HostNamesAreShownInCodePage437AndFoundAgain) {
    // E8h announces a sequence of three bytes, but an 'm' follows, so the byte stands for itself
    // and is shown as '?'.
    const std::string latin = "Cr\xe8me.wav";               // not UTF-8
    const std::string folder = "\u65e5\u672c";              // shown "??"
    const std::string inFolder = "\u00e9t\u00e9 \u2603.xi"; // shown "\x82t\x82 ?.xi"
    Touch("Fl\u00fcgel.wav");
    Touch(latin);
    Touch("why?.wav");
    ASSERT_EQ(0, mkdir((root + "/" + folder).c_str(), 0755));
    Touch(folder + "/" + inFolder);
    std::vector<std::string> shown, host;
    Dos_Dir *dir = Dos_OpenDir(root.c_str());
    ASSERT_NE(nullptr, dir);
    while (Dos_DirEntry *e = Dos_ReadDir(dir)) {
        shown.push_back(e->d_name);
        host.push_back(e->HostName);
    }
    Dos_CloseDir(dir);
    // In the host's order, by its bytes.
    std::vector<std::string> shownExpected = {".",        "..", "Cr?me.wav", "Fl\x81gel.wav",
                                              "why?.wav", "??"};
    std::vector<std::string> hostExpected = {".",        "..",  latin, "Fl\u00fcgel.wav",
                                             "why?.wav", folder};
    EXPECT_EQ(shownExpected, shown);
    EXPECT_EQ(hostExpected, host);

    struct Back {
        const char *dos;
        std::string host;
    };
    const Back backs[] = {
        {"Fl\x81gel.wav", "Fl\u00fcgel.wav"},
        {"Cr?me.wav", latin},
        {"why?.wav", "why?.wav"}, // a real '?' is taken as it stands
        {"?\?/\x82t\x82 ?.xi", folder + "/" + inFolder},
        {"gone?.wav", "gone?.wav"}, // nothing matches: the name as it stands, which fails
    };
    // The names in the table are relative, so they are looked up from the test's folder; the
    // second look-up puts the folder in front.
    ASSERT_EQ(0, Dos_ChangeDirectory(root.c_str()));
    for (const Back &b : backs) {
        SCOPED_TRACE(b.dos);
        char path[4096];
        Dos_HostPath(b.dos, path, sizeof path);
        EXPECT_EQ(b.host, std::string(path));
        Dos_HostPath((root + "/" + b.dos).c_str(), path, sizeof path);
        EXPECT_EQ(root + "/" + b.host, std::string(path)) << "a whole path too";
    }
    EXPECT_EQ(Dos_AttrArchive, Dos_GetFileAttributes("Cr?me.wav") & Dos_AttrArchive);
    // Renamed at once, within one step of the folder's clock: the new name is found.
    ASSERT_EQ(0, rename(latin.c_str(), "Cr\xe9pe.wav"));
    EXPECT_EQ(Dos_AttrArchive, Dos_GetFileAttributes("Cr?pe.wav") & Dos_AttrArchive);
    // The old name has to fail at once: an answer from a folder list read before the renaming
    // would still find it.
    EXPECT_EQ(-1, Dos_GetFileAttributes("Cr?me.wav"));
    ASSERT_EQ(0, rename("Cr\xe9pe.wav", latin.c_str()));
    EXPECT_EQ(-1, Dos_GetFileAttributes("gone?.wav"));
    ASSERT_EQ(0, Dos_ChangeDirectory("??"));
    char current[PATH_MAX];
    ASSERT_EQ(0, Dos_GetCurrentDirectory(current, sizeof current));
    EXPECT_EQ("C:" + root + "/??", std::string(current));
    EXPECT_EQ((std::vector<std::string>{".", "..", "\x82t\x82 ?.xi"}), ReadAll("."));
}

TEST_F(DosTest, CommitFileWritesThrough) {
    FILE *f = fopen((root + "/c.wav").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("data", f);
    EXPECT_EQ(0, Dos_CommitFile(f));
    struct stat st;
    // Asked while the file is still open: fclose would write the buffered four bytes itself and
    // hide a commit that had not.
    ASSERT_EQ(0, stat((root + "/c.wav").c_str(), &st));
    EXPECT_EQ(4, st.st_size);
    fclose(f);
}

TEST(ProgramPath, IsTheExecutablesFullPath) {
    char path[4096];
    ASSERT_EQ(0, Pc_ProgramPath(path, sizeof path));
    EXPECT_EQ('/', path[0]);
    // Holds as long as the test program's path contains this name.
    EXPECT_NE(nullptr, strstr(path, "platform_tests"));
    char exe[4096];
    // readlink adds no closing zero, so one byte is kept free and the zero is set at the returned
    // length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_STREQ(exe, path);
}

} // namespace
