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

#include "platform/files.h"

namespace {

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
        std::string name = "s" + std::to_string(i) + ".wav";
        FILE *out = fopen((f.path + "/" + name).c_str(), "wb");
        for (int k = 0; k < i % 7; k++) {
            fputc(k, out);
        }
        fclose(out);
        f.names.push_back(name);
    }
    mkdir((f.path + "/sub").c_str(), 0755);
    mkdir((f.path + "/sub2").c_str(), 0755);
    mkfifo((f.path + "/fifo").c_str(), 0644);
    symlink("s1.wav", (f.path + "/link").c_str());
    symlink("nowhere", (f.path + "/dangling").c_str());
    symlink("loop", (f.path + "/loop").c_str());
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
        int kind = Host_PathKind((folder + "/" + names[i]).c_str(), &id);
        int reason = kind == Host_KindMissing ? errno : 0;
        EXPECT_EQ(kind, kinds[i]) << names[i];
        EXPECT_EQ(reason, reasons[i]) << names[i];
        EXPECT_TRUE(Host_SameFile(&id, &ids[i])) << names[i];
        EXPECT_EQ(id.Size, ids[i].Size) << names[i];
    }
}

void Remove(const Folder &f) {
    for (const std::string &n : f.names) {
        std::string path = f.path + "/" + n;
        rmdir(path.c_str());
        unlink(path.c_str());
    }
    rmdir(f.path.c_str());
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
