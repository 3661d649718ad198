// The screen as a PNG file, as both backends write it, and the DAC's step to 8 bits.
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"
#include "platform/screenshot.h"
#include "tests/support/png_read.h"

namespace {

TEST(DacTo8Bits, TopBitsRepeatBelow) {
    const struct {
        uint8_t six, eight;
    } cases[] = {{0x00, 0x00}, {0x01, 0x04}, {0x0F, 0x3C}, {0x10, 0x41},
                 {0x20, 0x82}, {0x30, 0xC3}, {0x3E, 0xFB}, {0x3F, 0xFF}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.eight, Pc_DacTo8Bits(c.six)) << int(c.six);
    }
}

struct ScreenshotTest : ::testing::Test {
    void SetUp() override {
        Pc_Reset();
        ASSERT_EQ(0, Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu));
    }
    std::string Path(const char *name) { return ::testing::TempDir() + name; }
    uint8_t *GraphicsMode() {
        Dpmi_RealModeRegs regs = {};
        regs.eax = 0x4F02;
        regs.ebx = 0x4101;
        EXPECT_EQ(0, Dpmi_SimulateRealModeInterrupt(0x10, &regs));
        Dpmi_MemInfo mi = {0, 640 * 480, 0xE0000000u};
        EXPECT_EQ(0, Dpmi_MapPhysicalAddress(&mi));
        return Dpmi_NearPointer(mi.address);
    }
};

// Every DAC entry reaches the PNG's palette, each component through the same step.
TEST_F(ScreenshotTest, GraphicsPaletteIsTheWholeDac) {
    uint8_t *lfb = GraphicsMode();
    PortWrite8(0x3C8, 0);
    for (int i = 0; i < 768; i++) {
        PortWrite8(0x3C9, uint8_t((i * 7) & 63));
    }
    lfb[0] = 255;
    lfb[100 * 640 + 321] = 17;
    std::string path = Path("harmola-shot-graphics.png");
    ASSERT_EQ(0, Host_WriteScreenPng(path.c_str()));
    PngPicture picture;
    ASSERT_TRUE(Png_ReadIndexed(path, &picture));
    ASSERT_EQ(640, picture.width);
    ASSERT_EQ(480, picture.height);
    EXPECT_EQ(255, picture.At(0, 0));
    EXPECT_EQ(17, picture.At(321, 100));
    EXPECT_EQ(0, picture.At(639, 479));
    ASSERT_EQ(768u, picture.palette.size());
    uint8_t dac[768];
    Pc_ReadDac(dac);
    for (int i = 0; i < 768; i++) {
        ASSERT_EQ(Pc_DacTo8Bits(dac[i]), picture.palette[size_t(i)]) << "component " << i;
    }
}

// Text mode in the PC colours: a full block in yellow on blue, and the blank under the cursor
// stays blank (a picture has no blinking cursor).
TEST_F(ScreenshotTest, TextIsDrawnInThePcColoursWithoutTheCursor) {
    Con_SetAttribute(0x1E);
    Con_ClearScreen();
    Con_Printf("\xDB");
    std::string path = Path("harmola-shot-text.png");
    ASSERT_EQ(0, Host_WriteScreenPng(path.c_str()));
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(0, png_image_begin_read_from_file(&image, path.c_str()));
    ASSERT_EQ(640u, image.width);
    ASSERT_EQ(400u, image.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(640 * 400 * 3);
    ASSERT_NE(0, png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto at = [&](int x, int y) {
        const uint8_t *p = &rgb[size_t(y * 640 + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            ASSERT_EQ(x < 8 ? 0xFFFF55u : 0x0000AAu, at(x, y)) << x << ", " << y;
        }
    }
    EXPECT_EQ(0x0000AAu, at(639, 399));
}

TEST_F(ScreenshotTest, UnwritablePathFailsInEitherMode) {
    std::string path = Path("no-such-folder/harmola-shot.png");
    EXPECT_EQ(-1, Host_WriteScreenPng(path.c_str())) << "text mode";
    GraphicsMode();
    EXPECT_EQ(-1, Host_WriteScreenPng(path.c_str())) << "graphics mode";
}

// A folder of its own for each case that looks at what lies beside the file it writes.
struct ScreenFileTest : ScreenshotTest {
    std::string folder;
    void SetUp() override {
        ScreenshotTest::SetUp();
        std::string pattern = ::testing::TempDir() + "harmola-shots-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern + "/";
    }
    void TearDown() override {
        chmod(folder.c_str(), 0755);
        for (const std::string &name : Names()) {
            unlink((folder + name).c_str());
        }
        rmdir(folder.c_str());
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        DIR *dir = opendir(folder.c_str());
        for (dirent *e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static void Put(const std::string &path, const std::string &bytes, mode_t mode) {
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
    }
    static mode_t Mode(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }
};

// Devices are written as they are and stay: /dev/full fails (libpng's writer removed it when run
// as root), /dev/null takes the picture. In both modes, since each mode has its own writer.
TEST_F(ScreenFileTest, DevicesAreWrittenInPlaceAndNeverRemoved) {
    const struct {
        const char *path;
        int result;
    } cases[] = {{"/dev/full", -1}, {"/dev/null", 0}};
    for (bool graphics : {false, true}) {
        if (graphics) {
            GraphicsMode();
        }
        for (const auto &c : cases) {
            if (!S_ISCHR(Mode(c.path))) {
                continue;
            }
            EXPECT_EQ(c.result, Host_WriteScreenPng(c.path)) << c.path;
            EXPECT_TRUE(S_ISCHR(Mode(c.path))) << c.path << " is no longer a device";
        }
    }
}

// A FIFO with no reader fails at once instead of waiting; with one it gets the picture; it stays a
// FIFO either way.
TEST_F(ScreenFileTest, AFifoIsWrittenInPlaceWithoutWaiting) {
    std::string fifo = folder + "fifo.png";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    EXPECT_EQ(-1, Host_WriteScreenPng(fifo.c_str())) << "no reader";
    EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    GraphicsMode(); // its PNG is small enough for the pipe's buffer
    EXPECT_EQ(0, Host_WriteScreenPng(fifo.c_str()));
    char signature[4] = {};
    EXPECT_EQ(4, read(reader, signature, 4));
    EXPECT_EQ(0, memcmp(signature, "\x89PNG", 4));
    close(reader);
    EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
    EXPECT_EQ(std::vector<std::string>{"fifo.png"}, Names()) << "nothing beside it";
}

// A write that fails (here at a file size limit, which holds for root too) leaves the old file
// as it was and no temporary file; one that succeeds replaces it and keeps its mode.
TEST_F(ScreenFileTest, AnExistingFileIsReplacedWholeOrKept) {
    std::string path = folder + "shot.png";
    Put(path, "the old picture", 0640);
    struct rlimit before;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    struct rlimit small = before;
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    int failed = Host_WriteScreenPng(path.c_str());
    signal(SIGXFSZ, was);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
    EXPECT_EQ(-1, failed);
    EXPECT_EQ("the old picture", Contents(path));
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, Names()) << "a temporary file is left";

    ASSERT_EQ(0, Host_WriteScreenPng(path.c_str()));
    EXPECT_EQ("\x89PNG", Contents(path).substr(0, 4));
    EXPECT_EQ(mode_t(S_IFREG | 0640), Mode(path));
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, Names());
}

// A file that is not there yet gets the mode that creating it would give.
TEST_F(ScreenFileTest, ANewFileGetsTheUsualMode) {
    mode_t mask = umask(022);
    umask(mask);
    std::string path = folder + "new.png";
    ASSERT_EQ(0, Host_WriteScreenPng(path.c_str()));
    EXPECT_EQ(mode_t(S_IFREG | (0666 & ~mask)), Mode(path));
    EXPECT_EQ(std::vector<std::string>{"new.png"}, Names());
}

// Root may write into a read-only folder, so this runs only as an ordinary user.
TEST_F(ScreenFileTest, AReadOnlyFolderKeepsTheOldFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    std::string path = folder + "shot.png";
    Put(path, "the old picture", 0644);
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
    EXPECT_EQ(-1, Host_WriteScreenPng(path.c_str()));
    chmod(folder.c_str(), 0755);
    EXPECT_EQ("the old picture", Contents(path));
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, Names());
}

// A link has its target replaced and stays a link; a dangling one, a folder and names too long
// for the system fail, and each stays as it was.
TEST_F(ScreenFileTest, LinksFoldersAndLongNames) {
    std::string target = folder + "target.png", link = folder + "link.png";
    Put(target, "old", 0644);
    ASSERT_EQ(0, symlink("target.png", link.c_str()));
    ASSERT_EQ(0, Host_WriteScreenPng(link.c_str()));
    EXPECT_TRUE(S_ISLNK(Mode(link)));
    EXPECT_EQ("\x89PNG", Contents(target).substr(0, 4));

    std::string dangling = folder + "dangling.png";
    ASSERT_EQ(0, symlink("nowhere.png", dangling.c_str()));
    EXPECT_EQ(-1, Host_WriteScreenPng(dangling.c_str()));
    EXPECT_TRUE(S_ISLNK(Mode(dangling)));

    std::string sub = folder + "sub";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    EXPECT_EQ(-1, Host_WriteScreenPng(sub.c_str()));
    EXPECT_TRUE(S_ISDIR(Mode(sub)));
    rmdir(sub.c_str());

    // The longest name a folder takes still works: the temporary name does not grow with it.
    std::string longest = folder + std::string(NAME_MAX, 'n');
    EXPECT_EQ(0, Host_WriteScreenPng(longest.c_str()));
    unlink(longest.c_str());

    // Too long only by its slashes, so that nothing but the length can make it fail.
    std::string deep = folder + std::string(PATH_MAX, '/') + "shot.png";
    EXPECT_EQ(-1, Host_WriteScreenPng(deep.c_str()));
    EXPECT_EQ(-1, Host_WriteWholeFile(deep.c_str(), "x", 1));
    EXPECT_EQ((std::vector<std::string>{"dangling.png", "link.png", "target.png"}), Names());
}

// A picture written inside a folder: its missing folders made, an old picture replaced keeping
// its mode, and nothing below the folder followed: a planted link, a folder in the picture's
// place and names that climb out are each refused and left as they were, and what a link leads
// to is never touched.
TEST_F(ScreenFileTest, APictureInsideAFolderFollowsNoLinkBelowIt) {
    std::string inside = folder + "plots";
    ASSERT_EQ(0, mkdir(inside.c_str(), 0755));
    std::string outside = folder + "outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    Put(folder + "precious", "precious", 0644);
    ASSERT_EQ(0, symlink("../precious", (inside + "/file.png").c_str()));
    ASSERT_EQ(0, symlink("../outside", (inside + "/sub").c_str()));
    ASSERT_EQ(0, mkdir((inside + "/folder.png").c_str(), 0755));
    Put(inside + "/old.png", "old", 0640);
    const struct {
        const char *name;
        int result, reason;
        size_t link; // the length of the name's part that is a link
    } cases[] = {
        {"a/b/new.png", 0, 0, 0},
        {"old.png", 0, 0, 0},
        {"file.png", -1, ELOOP, 8},
        {"sub/new.png", -1, ELOOP, 3},
        {"sub/deeper/new.png", -1, ELOOP, 3},
        {"folder.png", -1, EISDIR, 0},
        {"../escaped.png", -1, EINVAL, 0},
        {"a/./new.png", -1, EINVAL, 0},
        {"a/", -1, EINVAL, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t link = 99;
        errno = 0;
        EXPECT_EQ(c.result, Host_WriteScreenPngInside(inside.c_str(), c.name, &link));
        if (c.result != 0) {
            EXPECT_EQ(c.reason, errno);
        } else {
            EXPECT_EQ("\x89PNG", Contents(inside + "/" + c.name).substr(0, 4));
        }
        EXPECT_EQ(c.link, link);
    }
    EXPECT_EQ(mode_t(S_IFREG | 0640), Mode(inside + "/old.png"));
    EXPECT_TRUE(S_ISLNK(Mode(inside + "/file.png")));
    EXPECT_TRUE(S_ISLNK(Mode(inside + "/sub")));
    EXPECT_EQ("precious", Contents(folder + "precious"));
    EXPECT_EQ(0, rmdir(outside.c_str())) << "nothing was made behind the folder link";
    EXPECT_FALSE(access((folder + "escaped.png").c_str(), F_OK) == 0);
    // Nothing left beside the pictures, such as a temporary file.
    std::vector<std::string> left;
    DIR *d = opendir(inside.c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        left.push_back(e->d_name);
    }
    closedir(d);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(
        (std::vector<std::string>{".", "..", "a", "file.png", "folder.png", "old.png", "sub"}),
        left);
    ASSERT_EQ(0, system(("rm -rf '" + inside + "'").c_str()));
}

} // namespace
