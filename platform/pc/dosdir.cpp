// DOS services on the host's files: INT 21h, directories, attributes, break handling.
//
// Facts relied on: INT 21h 07h reads a key without echo; 0Bh reports in AL whether one waits
// (FFh) or not (00h). DOS paths are drive, colon and path; DJGPP hands them out with "/", a root
// being "C:/". A directory read delivers "." and ".." first (DJGPP delivers ".." even at the
// root). Attribute bit 10h marks a directory, 01h a read-only file, 20h the archive bit.
// Underneath is the host's file system: the current directory is the process's, the entries
// sorted by name. DOS names are code page 437: a host name is shown there, '?' standing for each
// character without a place, and a DOS name is mapped back to the host's before any call.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

void Dos_Interrupt21(Dpmi_RealModeRegs *regs) {
    switch ((regs->eax >> 8) & 0xFF) {
    case 0x07: // 07h: direct character input without echo
        regs->eax = (regs->eax & 0xFFFFFF00u) | Kbd_ReadNoEcho();
        return;
    case 0x0B: // 0Bh: check standard input status
        regs->eax = (regs->eax & 0xFFFFFF00u) | (Kbd_Waiting() ? 0xFF : 0x00);
        return;
    default:
        regs->flags |= 1; // carry: function not supported here
        return;
    }
}

static struct sigaction Dos_OldInterrupt;
static bool Dos_BreakOff;

void Dos_SetBreakHandling(int enabled) {
    if (!enabled && !Dos_BreakOff) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &Dos_OldInterrupt);
        Dos_BreakOff = true;
    } else if (enabled && Dos_BreakOff) {
        sigaction(SIGINT, &Dos_OldInterrupt, nullptr);
        Dos_BreakOff = false;
    }
}

int Dos_CommitFile(FILE *file) {
    if (fflush(file) != 0) {
        return -1;
    }
    return fsync(fileno(file)) == 0 ? 0 : -1;
}

struct Dos_Dir {
    char **names;
    int count;
    int next;
    Dos_DirEntry entry;
};

static int Dos_CompareNames(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

static void Dos_FreeNames(char **names, int count) {
    for (int i = 0; i < count; i++) {
        free(names[i]);
    }
    free(names);
}

// Adds a copy of name; false when memory ran out.
static bool Dos_AddName(Dos_Dir *dir, int *capacity, const char *name) {
    if (dir->count == *capacity) {
        int grown = *capacity * 2;
        char **bigger = static_cast<char **>(realloc(dir->names, sizeof(char *) * size_t(grown)));
        if (bigger == nullptr) {
            return false;
        }
        dir->names = bigger;
        *capacity = grown;
    }
    char *copy = strdup(name);
    if (copy == nullptr) {
        return false;
    }
    dir->names[dir->count++] = copy;
    return true;
}

// ---- DOS names back to the host's ----

static bool Dos_Exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The names of the folder last searched whose DOS form holds a '?', kept while the folder is
// unchanged (its device, inode and times), so that a listing full of them reads it once.
static struct {
    dev_t device;
    ino_t inode;
    struct timespec modified, changed;
    char **hosts;
    char **shown;
    int count;
} Dos_Unplaced;

static bool Dos_SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static void Dos_ForgetUnplaced() {
    Dos_FreeNames(Dos_Unplaced.hosts, Dos_Unplaced.count);
    Dos_FreeNames(Dos_Unplaced.shown, Dos_Unplaced.count);
    Dos_Unplaced.hosts = Dos_Unplaced.shown = nullptr;
    Dos_Unplaced.count = 0;
    Dos_Unplaced.inode = 0;
}

// Reads the folder's names with a '?' in their DOS form; false when it cannot be read.
static bool Dos_ReadUnplaced(const char *folder, const struct stat *st) {
    Dos_ForgetUnplaced();
    DIR *host = opendir(folder);
    if (host == nullptr) {
        return false;
    }
    int capacity = 0;
    bool ok = true;
    while (struct dirent *e = readdir(host)) {
        char dos[256];
        Cp437_FromUtf8(e->d_name, dos, sizeof dos);
        if (strchr(dos, '?') == nullptr) {
            continue;
        }
        if (Dos_Unplaced.count == capacity) {
            int grown = capacity == 0 ? 16 : capacity * 2;
            char **hosts =
                static_cast<char **>(realloc(Dos_Unplaced.hosts, sizeof(char *) * size_t(grown)));
            if (hosts != nullptr) {
                Dos_Unplaced.hosts = hosts;
            }
            char **shown =
                static_cast<char **>(realloc(Dos_Unplaced.shown, sizeof(char *) * size_t(grown)));
            if (shown != nullptr) {
                Dos_Unplaced.shown = shown;
            }
            ok = hosts != nullptr && shown != nullptr;
            capacity = ok ? grown : capacity;
        }
        char *hostCopy = ok ? strdup(e->d_name) : nullptr;
        char *shownCopy = ok ? strdup(dos) : nullptr;
        if (hostCopy == nullptr || shownCopy == nullptr) {
            free(hostCopy);
            free(shownCopy);
            ok = false;
            break;
        }
        Dos_Unplaced.hosts[Dos_Unplaced.count] = hostCopy;
        Dos_Unplaced.shown[Dos_Unplaced.count++] = shownCopy;
    }
    closedir(host);
    if (!ok) {
        Dos_ForgetUnplaced();
        return false;
    }
    Dos_Unplaced.device = st->st_dev;
    Dos_Unplaced.inode = st->st_ino;
    Dos_Unplaced.modified = st->st_mtim;
    Dos_Unplaced.changed = st->st_ctim;
    return true;
}

// The first by the listing's order of the held names whose DOS form is `shown`, or null.
static const char *Dos_FirstShown(const char *shown) {
    const char *first = nullptr;
    for (int i = 0; i < Dos_Unplaced.count; i++) {
        if (strcmp(Dos_Unplaced.shown[i], shown) == 0 &&
            (first == nullptr || strcmp(Dos_Unplaced.hosts[i], first) < 0)) {
            first = Dos_Unplaced.hosts[i];
        }
    }
    return first;
}

// The host's name in the folder whose DOS form is `shown`; of several, the first by the
// listing's order. False when none has it.
static bool Dos_FindShown(const char *folder, const char *shown, char *found, size_t size) {
    const char *at = folder[0] != 0 ? folder : ".";
    struct stat st;
    if (stat(at, &st) != 0) {
        return false;
    }
    bool held = Dos_Unplaced.inode != 0 && Dos_Unplaced.device == st.st_dev &&
                Dos_Unplaced.inode == st.st_ino &&
                Dos_SameTime(Dos_Unplaced.modified, st.st_mtim) &&
                Dos_SameTime(Dos_Unplaced.changed, st.st_ctim);
    const char *first = held ? Dos_FirstShown(shown) : nullptr;
    char path[4096 + 256];
    if (first != nullptr) {
        snprintf(path, sizeof path, "%s%s", folder, first);
    }
    // A folder's times move in steps coarser than a quick change: what is not found is read
    // again.
    if (first == nullptr || !Dos_Exists(path)) {
        first = Dos_ReadUnplaced(at, &st) ? Dos_FirstShown(shown) : nullptr;
    }
    if (first == nullptr || strlen(first) >= size) {
        return false;
    }
    strcpy(found, first); // safe: shorter, checked above
    return true;
}

void Dos_HostPath(const char *name, char *host, int size) {
    if (size <= 0) {
        return;
    }
    // Most names come back whole; only a '?' may stand for something else.
    Cp437_ToUtf8(name, host, size_t(size));
    if (strchr(name, '?') == nullptr || Dos_Exists(host)) {
        return;
    }
    char built[4096] = "";
    size_t length = 0;
    for (const char *p = name; *p != 0;) {
        const char *slash = strchr(p, '/');
        size_t partLength = slash != nullptr ? size_t(slash - p) : strlen(p);
        char part[256];
        char hostPart[1024];
        if (partLength >= sizeof part) {
            return; // no such name on the host: the plain form fails as it should
        }
        memcpy(part, p, partLength);
        part[partLength] = 0;
        Cp437_ToUtf8(part, hostPart, sizeof hostPart);
        char candidate[4096 + sizeof hostPart];
        snprintf(candidate, sizeof candidate, "%s%s", built, hostPart);
        if (strchr(part, '?') != nullptr && !Dos_Exists(candidate)) {
            Dos_FindShown(built, part, hostPart, sizeof hostPart);
        }
        int added = snprintf(built + length, sizeof built - length, "%s%s", hostPart,
                             slash != nullptr ? "/" : "");
        if (added < 0 || size_t(added) >= sizeof built - length) {
            return;
        }
        length += size_t(added);
        p = slash != nullptr ? slash + 1 : p + partLength;
    }
    snprintf(host, size_t(size), "%s", built);
}

Dos_Dir *Dos_OpenDir(const char *path) {
    char folder[4096];
    Dos_HostPath(path, folder, sizeof folder);
    return Dos_OpenHostDir(folder);
}

Dos_Dir *Dos_OpenHostDir(const char *hostPath) {
    DIR *host = opendir(hostPath);
    if (host == nullptr) {
        return nullptr;
    }
    Dos_Dir *dir = static_cast<Dos_Dir *>(calloc(1, sizeof(Dos_Dir)));
    int capacity = 64;
    if (dir != nullptr) {
        dir->names = static_cast<char **>(malloc(sizeof(char *) * size_t(capacity)));
    }
    bool ok = dir != nullptr && dir->names != nullptr && Dos_AddName(dir, &capacity, ".") &&
              Dos_AddName(dir, &capacity, "..");
    while (ok) {
        struct dirent *e = readdir(host);
        if (e == nullptr) {
            break;
        }
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
            strlen(e->d_name) < sizeof dir->entry.d_name) {
            ok = Dos_AddName(dir, &capacity, e->d_name);
        }
    }
    closedir(host);
    if (!ok) {
        if (dir != nullptr) {
            Dos_FreeNames(dir->names, dir->count);
            free(dir);
        }
        return nullptr;
    }
    qsort(dir->names + 2, size_t(dir->count - 2), sizeof(char *), Dos_CompareNames);
    return dir;
}

Dos_DirEntry *Dos_ReadDir(Dos_Dir *dir) {
    if (dir == nullptr || dir->next >= dir->count) {
        return nullptr;
    }
    const char *name = dir->names[dir->next++];
    strcpy(dir->entry.HostName, name); // safe: names are shorter, checked above
    Cp437_FromUtf8(name, dir->entry.d_name, sizeof dir->entry.d_name);
    return &dir->entry;
}

void Dos_CloseDir(Dos_Dir *dir) {
    if (dir != nullptr) {
        Dos_FreeNames(dir->names, dir->count);
        free(dir);
    }
}

int Dos_GetCurrentDirectory(char *buffer, int size) {
    if (size <= 0) {
        return -1;
    }
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        buffer[0] = 0;
        return -1;
    }
    char shown[4096];
    Cp437_FromUtf8(cwd, shown, sizeof shown);
    free(cwd);
    snprintf(buffer, size_t(size), "C:%s", shown); // cut to the buffer
    return 0;
}

int Dos_GetFileAttributes(const char *dosName) {
    char name[4096];
    Dos_HostPath(dosName, name, sizeof name);
    struct stat st;
    if (stat(name, &st) != 0) {
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        return Dos_AttrDirectory;
    }
    return Dos_AttrArchive | (access(name, W_OK) == 0 ? 0 : Dos_AttrReadOnly);
}

int Dos_ChangeDirectory(const char *dosName) {
    char name[4096];
    Dos_HostPath(dosName, name, sizeof name);
    return chdir(name) == 0 ? 0 : -1;
}

int Pc_ProgramPath(char *buffer, int size) {
    if (size <= 0) {
        return -1;
    }
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    path[n] = 0;
    snprintf(buffer, size_t(size), "%s", path);
    return 0;
}
