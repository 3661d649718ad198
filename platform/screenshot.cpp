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
// when it fails, whatever the file was. *memory is the caller's to free; 0, or -1.
static int Shot_MakeImage(png_image *image, const void *pixels, int stride, const void *colormap,
                          void **memory, size_t *size) {
    png_alloc_size_t length = 0;
    *memory = nullptr;
    int ok = png_image_write_to_memory(image, nullptr, &length, 0, pixels, stride, colormap);
    if (ok) {
        *memory = malloc(length);
        ok = *memory != nullptr &&
             png_image_write_to_memory(image, *memory, &length, 0, pixels, stride, colormap);
    }
    png_image_free(image);
    *size = length;
    return ok ? 0 : -1;
}

// A picture of 0xAARRGGBB pixels, which lie in memory as blue, green, red, alpha.
static int Shot_MakePng(const uint32_t *pixels, int width, int height, void **memory,
                        size_t *size) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA;
    return Shot_MakeImage(&image, pixels, width * 4, nullptr, memory, size);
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
static int Shot_MakeGraphics(void **memory, size_t *size) {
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
    return Shot_MakeImage(&image, Pc_FrameBuffer(), Pc_ScreenWidth, colormap, memory, size);
}

// The screen as PNG bytes in *memory, the caller's to free. 0, or -1.
static int Shot_MakeScreen(void **memory, size_t *size) {
    *memory = nullptr;
    if (Pc_VideoMode() != 0x0003) {
        return Shot_MakeGraphics(memory, size);
    }
    uint32_t *picture =
        static_cast<uint32_t *>(malloc(sizeof(uint32_t) * TextFont_Width * TextFont_Height));
    if (picture == nullptr) {
        return -1;
    }
    Shot_DrawText(picture);
    int result = Shot_MakePng(picture, TextFont_Width, TextFont_Height, memory, size);
    free(picture);
    return result;
}

int Host_WriteScreenPng(const char *path) {
    void *memory;
    size_t size;
    int result =
        Shot_MakeScreen(&memory, &size) == 0 ? Host_WriteWholeFile(path, memory, size) : -1;
    free(memory);
    return result;
}

// The next folder of a name inside the open folder `dir`, made when missing and opened without
// following a link. The new folder's descriptor, or -1 with errno (ELOOP for a link).
static int Shot_EnterFolder(int dir, const char *part) {
    if (mkdirat(dir, part, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
        int reason = errno;
        struct stat st;
        bool link = fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        errno = link ? ELOOP : reason;
    }
    return next;
}

// The picture as `name` in the open folder `dir`: a temporary file there, synced, renamed over
// an old picture. 0, or -1 with errno.
static int Shot_ReplaceAt(int dir, const char *name, const void *bytes, size_t size) {
    struct stat old;
    bool existed = fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT) {
        return -1;
    }
    if (existed && !S_ISREG(old.st_mode)) {
        errno = S_ISLNK(old.st_mode) ? ELOOP : (S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
        return -1;
    }
    static unsigned serial;
    char temp[64];
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        snprintf(temp, sizeof temp, ".harmola-%ld-%u.tmp", long(getpid()), serial++);
        fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (fd < 0) {
        return -1;
    }
    bool ok = Shot_WriteAll(fd, bytes, size) == 0;
    if (ok && existed) {
        // Only root can give the file back to its owner; anyone else keeps it as their own.
        ok = fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM;
        ok = ok && fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && fsync(fd) == 0;
    int reason = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    // A link put in the picture's place meanwhile is replaced, never followed.
    if (ok && renameat(dir, temp, dir, name) != 0) {
        ok = false;
        reason = errno;
    }
    if (!ok) {
        unlinkat(dir, temp, 0);
        errno = reason;
        return -1;
    }
    fsync(dir); // the rename itself; the picture is whole either way
    return 0;
}

// Walks `name` below the folder, each part opened without following a link. 0, or -1 with errno
// and *link the length of the part of `name` that is a link.
static int Shot_WriteInside(const char *folder, const char *name, const void *bytes, size_t size,
                            size_t *link) {
    *link = 0;
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    const char *part = name;
    int result = 0;
    for (;;) {
        const char *slash = strchr(part, '/');
        size_t length = slash != nullptr ? size_t(slash - part) : strlen(part);
        char one[NAME_MAX + 1];
        if (length > NAME_MAX) {
            errno = ENAMETOOLONG;
            result = -1;
            break;
        }
        memcpy(one, part, length);
        one[length] = 0;
        // A name is below the folder: never empty at its end, never "." or "..".
        if ((length == 0 && slash == nullptr) || strcmp(one, ".") == 0 || strcmp(one, "..") == 0) {
            errno = EINVAL;
            result = -1;
            break;
        }
        if (slash == nullptr) {
            result = Shot_ReplaceAt(dir, one, bytes, size);
            *link = result != 0 && errno == ELOOP ? strlen(name) : 0;
            break;
        }
        if (length > 0) {
            int next = Shot_EnterFolder(dir, one);
            if (next < 0) {
                *link = errno == ELOOP ? size_t(slash - name) : 0;
                result = -1;
                break;
            }
            close(dir);
            dir = next;
        }
        part = slash + 1;
    }
    int reason = errno;
    close(dir);
    errno = reason;
    return result;
}

int Host_WriteScreenPngInside(const char *folder, const char *name, size_t *link) {
    void *memory;
    size_t size;
    *link = 0;
    errno = 0;
    int result = Shot_MakeScreen(&memory, &size) == 0
                     ? Shot_WriteInside(folder, name, memory, size, link)
                     : -1;
    free(memory);
    return result;
}
