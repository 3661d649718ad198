// The screen as a PNG file: the graphics screen through the DAC, or the text screen in its font.
#include "platform/screenshot.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pc/pc.h"
#include "platform/textfont.h"

static int Shot_WriteAll(int fd, const void *bytes, size_t size) {
    const char *at = static_cast<const char *>(bytes);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        at += n;
        size -= size_t(n);
    }
    return 0;
}

// A device or a FIFO: never created, truncated or removed; a FIFO without a reader fails at once
// instead of waiting for one.
static int Shot_WriteInPlace(const char *path, const void *bytes, size_t size) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat now;
    int flags = fcntl(fd, F_GETFL);
    int result = -1;
    if (fstat(fd, &now) == 0 && !S_ISREG(now.st_mode) && !S_ISDIR(now.st_mode) && flags >= 0 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        result = Shot_WriteAll(fd, bytes, size);
    }
    return close(fd) == 0 ? result : -1;
}

// A regular file (`old`, with its mode and owner) or a new one (`old` null): a temporary file
// beside it, renamed over it only once it is written and synced.
static int Shot_Replace(const char *path, const struct stat *old, const void *bytes, size_t size) {
    static unsigned serial;
    const char *slash = strrchr(path, '/');
    int folder = slash != nullptr ? int(slash - path) + 1 : 0;
    char temp[PATH_MAX];
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        int n = snprintf(temp, sizeof temp, "%.*s.harmola-%ld-%u.tmp", folder, path, long(getpid()),
                         serial++);
        if (n < 0 || size_t(n) >= sizeof temp) {
            return -1;
        }
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (fd < 0) {
        return -1;
    }
    bool ok = Shot_WriteAll(fd, bytes, size) == 0;
    if (ok && old != nullptr) {
        // Only root can give the file back to its owner; anyone else keeps it as their own.
        ok = fchown(fd, old->st_uid, old->st_gid) == 0 || errno == EPERM;
        ok = ok && fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        unlink(temp);
        return -1;
    }
    temp[folder] = 0; // the folder, as the temporary name began
    int dir = open(folder > 0 ? temp : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir); // the rename itself; the file is whole either way
        close(dir);
    }
    return 0;
}

int Host_WriteWholeFile(const char *path, const void *bytes, size_t size) {
    if (strlen(path) >= PATH_MAX) {
        return -1;
    }
    char target[PATH_MAX];
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (realpath(path, target) == nullptr) {
            return -1; // a dangling or looping link: nothing to replace
        }
        path = target;
    }
    if (stat(path, &st) != 0) {
        return errno == ENOENT ? Shot_Replace(path, nullptr, bytes, size) : -1;
    }
    return S_ISREG(st.st_mode) ? Shot_Replace(path, &st, bytes, size)
                               : Shot_WriteInPlace(path, bytes, size);
}

// The PNG is made in memory and written whole, since libpng's own file writer removes the file
// when it fails, whatever the file was.
static int Shot_WriteImage(const char *path, png_image *image, const void *pixels, int stride,
                           const void *colormap) {
    png_alloc_size_t size = 0;
    void *memory = nullptr;
    int ok = png_image_write_to_memory(image, nullptr, &size, 0, pixels, stride, colormap);
    if (ok) {
        memory = malloc(size);
        ok = memory != nullptr &&
             png_image_write_to_memory(image, memory, &size, 0, pixels, stride, colormap);
    }
    png_image_free(image);
    int result = ok ? Host_WriteWholeFile(path, memory, size) : -1;
    free(memory);
    return result;
}

// A picture of 0xAARRGGBB pixels, which lie in memory as blue, green, red, alpha.
static int Shot_WritePng(const char *path, const uint32_t *pixels, int width, int height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA;
    return Shot_WriteImage(path, &image, pixels, width * 4, nullptr);
}

// Text mode: the 80 x 25 cells in 8 x 16 glyphs of code page 437.
static void Shot_DrawText(uint32_t *picture) {
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    for (int i = 0; i < 2000; i++) {
        TextFont_DrawCell(picture, i, cells[2 * i], cells[2 * i + 1], false);
    }
}

// Graphics mode: an indexed PNG whose palette is the DAC's, so that the picture shows the screen
// and its pixels still hold the palette indices that the program wrote.
static int Shot_WriteGraphics(const char *path) {
    uint8_t dac[768], colormap[768];
    Pc_ReadDac(dac);
    for (int i = 0; i < 768; i++) {
        colormap[i] = Pc_DacTo8Bits(dac[i]);
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = Pc_ScreenWidth;
    image.height = Pc_ScreenHeight;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    return Shot_WriteImage(path, &image, Pc_FrameBuffer(), Pc_ScreenWidth, colormap);
}

int Host_WriteScreenPng(const char *path) {
    if (Pc_VideoMode() != 0x0003) {
        return Shot_WriteGraphics(path);
    }
    uint32_t *picture =
        static_cast<uint32_t *>(malloc(sizeof(uint32_t) * TextFont_Width * TextFont_Height));
    if (picture == nullptr) {
        return -1;
    }
    Shot_DrawText(picture);
    int result = Shot_WritePng(path, picture, TextFont_Width, TextFont_Height);
    free(picture);
    return result;
}
