// What names in a folder name, looked up all at once (by threads for a large folder): the same
// kinds, identities and reasons as one look-up of each path.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host_files.h"

namespace {

// folder + "/" + name, built in steps (g++ 12 at -O3 warns wrongly of a literal added to a
// string).
std::string Join(const std::string &folder, const std::string &name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

struct Folder {
    std::string path;
    std::vector<std::string> names;
};

// `files` regular files of different sizes, two folders, a FIFO, a link to a file, a dangling
// link and a link to itself, and a name that is not there.
Folder MakeFolder(int files) {
    char pattern[] = "/tmp/harmola-kinds-XXXXXX";
    Folder f{mkdtemp(pattern), {}};
    for (int i = 0; i < files; i++) {
        char name[32];
        snprintf(name, sizeof name, "s%d.wav", i);
        FILE *out = fopen(Join(f.path, name).c_str(), "wb");
        for (int k = 0; k < i % 7; k++) {
            fputc(k, out);
        }
        fclose(out);
        f.names.push_back(name);
    }
    mkdir(Join(f.path, "sub").c_str(), 0755);
    mkdir(Join(f.path, "sub2").c_str(), 0755);
    mkfifo(Join(f.path, "fifo").c_str(), 0644);
    symlink("s1.wav", Join(f.path, "link").c_str());
    symlink("nowhere", Join(f.path, "dangling").c_str());
    symlink("loop", Join(f.path, "loop").c_str());
    for (const char *name : {"sub", "sub2", "fifo", "link", "dangling", "loop", "missing"}) {
        f.names.push_back(name);
    }
    return f;
}

void ExpectAsOneByOne(const std::string &folder, const std::vector<std::string> &names) {
    std::vector<const char *> pointers;
    for (const std::string &n : names) {
        pointers.push_back(n.c_str());
    }
    size_t count = names.size();
    std::vector<int> kinds(count, -1), reasons(count, -1);
    std::vector<Host_FileId> ids(count);
    Host_PathKinds(folder.c_str(), pointers.data(), int(count), kinds.data(), ids.data(),
                   reasons.data());
    for (size_t i = 0; i < count; i++) {
        Host_FileId id;
        errno = 0;
        int kind = Host_PathKind(Join(folder, names[i]).c_str(), &id);
        int reason = kind == Host_KindMissing ? errno : 0;
        EXPECT_EQ(kind, kinds[i]) << names[i];
        EXPECT_EQ(reason, reasons[i]) << names[i];
        EXPECT_TRUE(Host_SameFile(&id, &ids[i])) << names[i];
        EXPECT_EQ(id.Size, ids[i].Size) << names[i];
    }
}

void Remove(const Folder &f) {
    for (const std::string &n : f.names) {
        std::string path = Join(f.path, n);
        rmdir(path.c_str());
        unlink(path.c_str());
    }
    rmdir(f.path.c_str());
}

// A whole file written in place of another: the old one's mode kept, a new one's the usual, a
// link kept and its target replaced, the identities before and after reported, and a failure
// (a folder, a write that fails) leaving the old file and nothing beside it.
TEST(ReplaceWholeFile, TheOldFileOrTheNewOneAndNothingBeside) {
    char pattern[] = "/tmp/harmola-whole-XXXXXX";
    std::string dir = mkdtemp(pattern);
    auto read = [](const std::string &path) {
        std::string text;
        FILE *in = fopen(path.c_str(), "rb");
        for (int c; in != nullptr && (c = fgetc(in)) != EOF;) {
            text += char(c);
        }
        if (in != nullptr) {
            fclose(in);
        }
        return text;
    };
    auto mode = [](const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    };
    std::string old = Join(dir, "old.sfz"), fresh = Join(dir, "new.sfz");
    std::string link = Join(dir, "link.sfz"), sub = Join(dir, "sub.sfz");
    FILE *out = fopen(old.c_str(), "wb");
    fputs("old", out);
    fclose(out);
    chmod(old.c_str(), 0640);
    ASSERT_EQ(0, symlink("old.sfz", link.c_str()));
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    Host_FileId was, before, after;
    ASSERT_EQ(Host_KindRegular, Host_PathKind(old.c_str(), &was));

    ASSERT_EQ(0, Host_ReplaceWholeFile(link.c_str(), "new", 3, &before, &after));
    EXPECT_TRUE(S_ISLNK(mode(link)));
    EXPECT_EQ("new", read(old));
    EXPECT_EQ(mode_t(S_IFREG | 0640), mode(old));
    EXPECT_TRUE(Host_SameFile(&was, &before));
    Host_FileId now;
    ASSERT_EQ(Host_KindRegular, Host_PathKind(old.c_str(), &now));
    EXPECT_TRUE(Host_SameFile(&now, &after));
    EXPECT_NE(was.Inode, after.Inode);

    mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(0, Host_ReplaceWholeFile(fresh.c_str(), "", 0, &before, &after));
    EXPECT_EQ(mode_t(S_IFREG | (0666 & ~mask)), mode(fresh));
    EXPECT_EQ(0u, before.Inode) << "there was none";

    errno = 0;
    EXPECT_EQ(-1, Host_ReplaceWholeFile(sub.c_str(), "x", 1, nullptr, nullptr));
    EXPECT_EQ(EISDIR, errno);
    HostWriteFaults.FailAt = HostWriteFaults.Writes + 1;
    EXPECT_EQ(-1, Host_ReplaceWholeFile(old.c_str(), "lost", 4, nullptr, nullptr));
    HostWriteFaults.FailAt = 0;
    EXPECT_EQ("new", read(old));

    std::vector<std::string> names;
    FILE *list = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (list != nullptr && fgets(line, sizeof line, list) != nullptr) {
        names.push_back(line);
    }
    pclose(list);
    EXPECT_EQ((std::vector<std::string>{"link.sfz\n", "new.sfz\n", "old.sfz\n", "sub.sfz\n"}),
              names);
    ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

} // namespace

TEST(PathKinds, ASmallAndALargeFolderGiveWhatEachPathGives) {
    for (int files : {3, 700}) { // one by one, and shared among threads
        Folder f = MakeFolder(files);
        ExpectAsOneByOne(f.path, f.names);
        Remove(f);
    }
}

TEST(PathKinds, AFolderThatIsNotThereGivesEveryNameMissing) {
    std::vector<std::string> names(300, "x.wav");
    ExpectAsOneByOne("/tmp/harmola-no-such-folder", names);
}

// Identities: a birth time tells a new file on a freed inode from the old one, and counts only
// when both sides have one.
TEST(FileIds, TheBirthTimeCountsWhenBothSidesHaveOne) {
    Host_FileId a = {1, 2, 3, 4, 5, true, 6, 7};
    struct Case {
        const char *label;
        Host_FileId b;
        bool same;
    };
    const Case cases[] = {
        {"the same", a, true},
        {"born at another time", {1, 2, 3, 4, 5, true, 6, 8}, false},
        {"no birth time on one side", {1, 2, 3, 4, 5, false, 0, 0}, true},
        {"another inode", {1, 9, 3, 4, 5, true, 6, 7}, false},
        {"another device", {9, 2, 3, 4, 5, true, 6, 7}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Host_SameInode(&a, &c.b), c.same) << c.label;
        EXPECT_EQ(Host_SameInode(&c.b, &a), c.same) << c.label;
        EXPECT_EQ(Host_SameFile(&a, &c.b), c.same) << c.label;
    }
    Host_FileId later = a;
    later.ModifiedNanoseconds++;
    EXPECT_TRUE(Host_SameInode(&a, &later));
    EXPECT_FALSE(Host_SameFile(&a, &later)) << "another state of the same file";
}

// A file opened without following a link in its last name; a cut counted as a write.
TEST(FileIds, NoFollowOpensTheFileAndRefusesALinkAndACutIsAWrite) {
    char pattern[] = "/tmp/harmola-nofollow-XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::string file = Join(folder, "s.wav"), link = Join(folder, "l.wav");
    FILE *out = fopen(file.c_str(), "wb");
    fputs("0123456789", out);
    fclose(out);
    ASSERT_EQ(symlink("s.wav", link.c_str()), 0);
    int result;
    FILE *f = Host_OpenRegularFileNoFollow(link.c_str(), "r+b", &result);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(result, Host_IsLink);
    f = Host_OpenRegularFileNoFollow(folder.c_str(), "rb", &result);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(result, Host_NotRegular);
    f = Host_OpenRegularFileNoFollow(file.c_str(), "r+b", &result);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(result, Host_Opened);
    char *real = Host_RealPath(link.c_str());
    ASSERT_NE(real, nullptr);
    char *expected = realpath(file.c_str(), nullptr);
    EXPECT_STREQ(real, expected);
    free(real);
    free(expected);
    HostWriteFaults = {2, 0, 0, 0};
    EXPECT_EQ(Host_TruncateAt(f, 4), 0);
    EXPECT_EQ(Host_TruncateAt(f, 2), -1) << "the second write fails";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(HostWriteFaults.Writes, 2);
    HostWriteFaults = {};
    Host_FileId id;
    ASSERT_EQ(Host_IdentifyFile(f, &id), 0);
    EXPECT_EQ(id.Size, 4u) << "the failed cut left the file as it was";
    fclose(f);
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(folder.c_str());
}
