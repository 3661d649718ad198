// Files on POSIX: regular files opened without blocking, identities from fstat, signals held
// with the signal mask.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Device and inode say which file it is; size and modification time, down to the nanosecond, say
// whether its content may have changed. Host_IdentifyFile, Host_PathKind, Files_LookUp and
// Host_ReplaceFile all fill identities here, so Host_SameFile can compare them field by field.
static void Files_Identity(const struct stat *st, Host_FileId *id) {
    id->Device = uint64_t(st->st_dev);
    id->Inode = uint64_t(st->st_ino);
    id->Size = uint64_t(st->st_size);
    id->ModifiedSeconds = int64_t(st->st_mtim.tv_sec);
    id->ModifiedNanoseconds = int64_t(st->st_mtim.tv_nsec);
}

FILE *Host_OpenRegularFile(const char *path, const char *mode, int *result) {
    *result = Host_OpenFailed;
    bool update = strchr(mode, '+') != nullptr;
    // O_NONBLOCK: opening a FIFO or a terminal must not wait for a peer; a regular file is
    // unaffected, and the flag is taken off again before any read.
    int fd = open(path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // An open can also fail because of what the path leads to, such as a directory opened for
        // update, so stat is asked before this counts as a plain failure.
        struct stat st;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            *result = Host_NotRegular;
        }
        return nullptr;
    }
    // The kind is checked on the open descriptor, not the path, so a name that changes meanwhile
    // cannot pass off another file.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close may overwrite errno, so the reason is carried across it.
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *result = Host_NotRegular;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure it is still
    // ours to close.
    FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    *result = Host_Opened;
    return file;
}

// Asks the descriptor beneath the stream, so the answer holds for the open file even when its name
// now leads elsewhere. Output still in the stream's buffer is not in the size.
int Host_IdentifyFile(FILE *file, Host_FileId *id) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) {
        return -1;
    }
    Files_Identity(&st, id);
    return 0;
}

// True for the same file with no visible change. Two hard links to one file compare equal; a write
// that moves the size or the time makes them differ.
bool Host_SameFile(const Host_FileId *a, const Host_FileId *b) {
    return a->Device == b->Device && a->Inode == b->Inode && a->Size == b->Size &&
           a->ModifiedSeconds == b->ModifiedSeconds &&
           a->ModifiedNanoseconds == b->ModifiedNanoseconds;
}

// Follows links, so a link to a folder is a folder and a dangling link is missing. Whatever makes
// stat fail counts as missing, with the identity zeroed.
int Host_PathKind(const char *path, Host_FileId *id) {
    struct stat st;
    if (stat(path, &st) != 0) {
        memset(id, 0, sizeof *id);
        return Host_KindMissing;
    }
    Files_Identity(&st, id);
    if (S_ISREG(st.st_mode)) {
        return Host_KindRegular;
    }
    return S_ISDIR(st.st_mode) ? Host_KindDirectory : Host_KindOther;
}

// One thread's share of Host_PathKinds: every `step`-th name from `first`.
struct Files_Lookups {
    int folder; // open, or -1 to look up by path
    const char *path;
    const char *const *names;
    // With count 10 and step 3, the share with first 1 takes names 1, 4 and 7.
    int count, first, step;
    // The result arrays belong to the caller and are common to all shares. Each share writes only
    // at its own indexes, so no lock is needed.
    int *kinds;
    Host_FileId *ids;
    int *reasons;
};

static void *Files_LookUp(void *share) {
    const Files_Lookups *l = static_cast<const Files_Lookups *>(share);
    for (int i = l->first; i < l->count; i += l->step) {
        struct stat st;
        int failed;
        char path[PATH_MAX];
        // Looking up from the open folder spares walking its path for each name. The flag 0
        // follows links, as stat does in the branch by path.
        if (l->folder >= 0) {
            failed = fstatat(l->folder, l->names[i], &st, 0);
        } else if (snprintf(path, sizeof path, "%s/%s", l->path, l->names[i]) >= int(sizeof path)) {
            failed = -1;
            errno = ENAMETOOLONG;
        } else {
            failed = stat(path, &st);
        }
        // Taken before anything else can change errno, which each thread has for itself.
        l->reasons[i] = failed != 0 ? errno : 0;
        if (failed != 0) {
            memset(&l->ids[i], 0, sizeof l->ids[i]);
            l->kinds[i] = Host_KindMissing;
            continue;
        }
        Files_Identity(&st, &l->ids[i]);
        l->kinds[i] = S_ISREG(st.st_mode)   ? Host_KindRegular
                      : S_ISDIR(st.st_mode) ? Host_KindDirectory
                                            : Host_KindOther;
    }
    return nullptr;
}

void Host_PathKinds(const char *folder, const char *const *names, int count, int *kinds,
                    Host_FileId *ids, int *reasons) {
    // A look-up takes about a microsecond: threads pay from a few hundred names on.
    enum { PerThread = 256, MostThreads = 8 };
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // 1000 names give 3 threads; 5000 give 19, cut to 8, and to 4 on four processors. Fewer than
    // 512 names, or a folder that did not open, leave the work to this thread.
    int threads = count / PerThread;
    threads = threads < MostThreads ? threads : MostThreads;
    threads = processors > 0 && threads > processors ? int(processors) : threads;
    threads = fd >= 0 && threads > 1 ? threads : 1;
    Files_Lookups shares[MostThreads];
    for (int t = 0; t < threads; t++) {
        shares[t] = {fd, folder, names, count, t, threads, kinds, ids, reasons};
    }
    // A share whose thread cannot be started is done here, after this thread's own.
    pthread_t helpers[MostThreads];
    // Entry 0 stays false, so the loop below does share 0 on the calling thread.
    bool started[MostThreads] = {};
    for (int t = 1; t < threads; t++) {
        started[t] = pthread_create(&helpers[t], nullptr, Files_LookUp, &shares[t]) == 0;
    }
    for (int t = 0; t < threads; t++) {
        if (!started[t]) {
            Files_LookUp(&shares[t]);
        }
    }
    // The shares lie on this stack and use fd, so every helper must end before the close and the
    // return.
    for (int t = 1; t < threads; t++) {
        if (started[t]) {
            pthread_join(helpers[t], nullptr);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

Host_WriteFaults HostWriteFaults;

static int Files_Knob(const char *name) {
    const char *value = getenv(name);
    return value != nullptr ? atoi(value) : 0;
}

// The knobs from the environment, once, before the first write.
static void Files_ReadKnobs() {
    static bool read;
    if (read) {
        return;
    }
    read = true;
    // Only a knob still at 0 is read from the environment, so a value set in the program
    // beforehand wins.
    if (HostWriteFaults.FailAt == 0) {
        HostWriteFaults.FailAt = Files_Knob("HARMOLA_FAIL_AT_WRITE");
    }
    if (HostWriteFaults.KillBefore == 0) {
        HostWriteFaults.KillBefore = Files_Knob("HARMOLA_KILL_BEFORE_WRITE");
    }
    if (HostWriteFaults.KillAfter == 0) {
        HostWriteFaults.KillAfter = Files_Knob("HARMOLA_KILL_AFTER_WRITE");
    }
}

// The next write's number, after the knobs that act before it: -1 (EIO) when it is to fail.
static int Files_BeforeWrite() {
    Files_ReadKnobs();
    int n = ++HostWriteFaults.Writes;
    if (n == HostWriteFaults.KillBefore) {
        // SIGKILL cannot be caught or blocked, so the process ends without cleanup, even while
        // Host_HoldSignals is in force.
        kill(getpid(), SIGKILL);
    }
    if (n == HostWriteFaults.FailAt) {
        errno = EIO;
        return -1;
    }
    return n;
}

static void Files_AfterWrite(int n) {
    if (n == HostWriteFaults.KillAfter) {
        kill(getpid(), SIGKILL);
    }
}

// Writes all the bytes, continued where the system takes fewer: at the file's offset `at`, or
// at its position for -1. 0, or -1 with errno.
static int Files_WriteAll(int fd, const uint8_t *bytes, size_t count, int64_t at = -1) {
    while (count > 0) {
        ssize_t wrote = at < 0 ? write(fd, bytes, count) : pwrite(fd, bytes, count, off_t(at));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing would repeat for ever, so it is made an error.
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = EIO;
            }
            return -1;
        }
        bytes += wrote;
        count -= size_t(wrote);
        // If 60 of 100 bytes at offset 4096 are taken, the next round writes 40 at 4156. A
        // negative offset stays as it is, since write moves the position itself.
        at = at < 0 ? at : at + wrote;
    }
    return 0;
}

int Host_WriteAt(FILE *file, uint64_t offset, const void *bytes, size_t count) {
    int n = Files_BeforeWrite();
    if (n < 0) {
        return -1;
    }
    // Output waiting in the stream goes out first; flushed later, it could land on top of these
    // bytes.
    if (fflush(file) != 0) {
        return -1;
    }
    int fd = fileno(file);
    if (Files_WriteAll(fd, static_cast<const uint8_t *>(bytes), count, int64_t(offset)) != 0) {
        return -1;
    }
    if (fsync(fd) != 0) {
        return -1;
    }
    Files_AfterWrite(n);
    return 0;
}

// Copies bytes [from, to) of the open file `in` to `out`, through `buffer`.
static int Files_CopyRange(int in, int out, uint64_t from, uint64_t to, uint8_t *buffer,
                           size_t size) {
    while (from < to) {
        size_t want = to - from < size ? size_t(to - from) : size;
        // pread leaves the position of `in` alone, so the stream over it is not disturbed.
        ssize_t got = pread(in, buffer, want, off_t(from));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = EIO; // the file shrank while it was copied
            }
            return -1;
        }
        if (Files_WriteAll(out, buffer, size_t(got)) != 0) {
            return -1;
        }
        from += uint64_t(got);
    }
    return 0;
}

// A new file beside `path`, named `.NAME.harmola-PID-N.tmp`, opened for writing. -1 with errno.
static int Files_CreateBeside(const char *path, char *temp, size_t size) {
    static unsigned serial;
    // For "a/b.txt" the folder part is the 2 characters "a/" and the base "b.txt". Staying in that
    // folder keeps the new file on the same file system, which rename needs.
    const char *slash = strrchr(path, '/');
    int folder = slash != nullptr ? int(slash - path) + 1 : 0;
    const char *base = path + folder;
    for (int tries = 0; tries < 100; tries++) {
        int n = snprintf(temp, size, "%.*s.%s.harmola-%ld-%u.tmp", folder, path, base,
                         long(getpid()), serial++);
        if (n < 0 || size_t(n) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL refuses a name already there, even a link. Mode 0600 keeps the content private
        // until Host_ReplaceFile sets the old file's mode.
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes the old file's bytes with the edits into `out`.
static int Files_WriteEdited(int in, uint64_t size, int out, const Host_Edit *edits, int count) {
    enum { Chunk = 1 << 20 };
    uint8_t *buffer = static_cast<uint8_t *>(malloc(Chunk));
    if (buffer == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    // Old bytes before `at` have been copied or dropped.
    uint64_t at = 0;
    int result = 0;
    for (int i = 0; i < count && result == 0; i++) {
        const Host_Edit *e = &edits[i];
        // Edits must be in ascending order, must not overlap and must lie within the file. Remove
        // is held against size - At, not added to At, so a huge value cannot wrap round.
        if (e->At < at || e->At > size || e->Remove > size - e->At) {
            errno = EINVAL;
            result = -1;
            break;
        }
        result = Files_CopyRange(in, out, at, e->At, buffer, Chunk);
        if (result == 0 && e->InsertCount > 0) {
            result = Files_WriteAll(out, e->Insert, e->InsertCount);
        }
        // With size 10 and one edit at 4 that removes 2 and inserts 3, bytes 0 to 3 are copied, 3
        // inserted, and the tail starts at 6: 11 bytes in all.
        at = e->At + e->Remove;
    }
    if (result == 0) {
        result = Files_CopyRange(in, out, at, size, buffer, Chunk);
    }
    free(buffer);
    return result;
}

// Builds the edited content in a new file beside the old and renames it over the name, so a reader
// of the name finds the old file or the whole new one. Before the rename, a failure removes the
// new file and leaves the old in place.
int Host_ReplaceFile(const char *path, FILE *from, const Host_Edit *edits, int count,
                     Host_FileId *after) {
    struct stat old;
    if (fflush(from) != 0 || fstat(fileno(from), &old) != 0) {
        return -1;
    }
    // Through a link the file it leads to is replaced, and the link stays.
    char target[PATH_MAX];
    struct stat named;
    if (lstat(path, &named) == 0 && S_ISLNK(named.st_mode)) {
        if (realpath(path, target) == nullptr) {
            return -1;
        }
        path = target;
    }
    char temp[PATH_MAX];
    int fd = Files_CreateBeside(path, temp, sizeof temp);
    if (fd < 0) {
        return -1;
    }
    bool ok = Files_WriteEdited(fileno(from), uint64_t(old.st_size), fd, edits, count) == 0;
    // Only root can give the file back to its owner; anyone else keeps it as their own.
    ok = ok && (fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM);
    // After fchown, because a change of owner can clear the set-user-ID and set-group-ID bits.
    ok = ok && fchmod(fd, old.st_mode & 07777) == 0;
    // The content must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    struct stat made;
    ok = ok && fstat(fd, &made) == 0;
    int reason = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp);
        errno = reason;
        return -1;
    }
    // Held so that an interrupt cannot end the process between the rename and its folder sync, or
    // before the new file is removed on failure.
    Host_HoldSignals();
    int n = Files_BeforeWrite();
    ok = n >= 0 && rename(temp, path) == 0;
    reason = errno;
    if (!ok) {
        unlink(temp);
    } else if (Host_SyncFolderOf(path) == 0) {
        Files_AfterWrite(n);
    }
    Host_ReleaseSignals();
    if (!ok) {
        errno = reason;
        return -1;
    }
    if (after != nullptr) {
        Files_Identity(&made, after);
    }
    return 0;
}

// Removes temporary files that Files_CreateBeside made for this path and that a killed process
// left behind. Problems are passed over silently.
void Host_RemoveLeftovers(const char *path) {
    const char *slash = strrchr(path, '/');
    size_t folderLength = slash != nullptr ? size_t(slash - path) + 1 : 0;
    const char *base = path + folderLength;
    char folder[PATH_MAX];
    if (folderLength >= sizeof folder) {
        return;
    }
    memcpy(folder, path, folderLength);
    folder[folderLength] = 0;
    DIR *dir = opendir(folderLength > 0 ? folder : ".");
    if (dir == nullptr) {
        return;
    }
    // ".NAME.harmola-" then the process, a dash, the serial and ".tmp".
    char stem[PATH_MAX];
    int n = snprintf(stem, sizeof stem, ".%s.harmola-", base);
    while (n > 0 && size_t(n) < sizeof stem) {
        struct dirent *e = readdir(dir);
        if (e == nullptr) {
            break;
        }
        // For ".a.txt.harmola-12-0.tmp" the stem is 15 characters and the length 23, so the middle
        // must be 4 digits or dashes, here "12-0". The length test comes before the look at the
        // last 4 characters.
        const char *rest = e->d_name + n;
        size_t length = strlen(e->d_name);
        if (strncmp(e->d_name, stem, size_t(n)) != 0 || length < size_t(n) + 4 ||
            strcmp(e->d_name + length - 4, ".tmp") != 0 ||
            strspn(rest, "0123456789-") != length - size_t(n) - 4) {
            continue;
        }
        char leftover[PATH_MAX];
        struct stat st;
        if (snprintf(leftover, sizeof leftover, "%s%s", folder, e->d_name) < int(sizeof leftover) &&
            lstat(leftover, &st) == 0 && S_ISREG(st.st_mode)) {
            unlink(leftover);
        }
    }
    closedir(dir);
}

// Tries a hard link first, which copies no data, and writes a full copy when linking fails. An
// existing `copy` is never overwritten: linkat refuses it, and so does O_EXCL.
int Host_KeepCopy(const char *path, FILE *from, const char *copy) {
    struct stat old, kept;
    if (fflush(from) != 0 || fstat(fileno(from), &old) != 0) {
        return -1;
    }
    // A link is the file itself only when the name still leads to the open file.
    if (linkat(AT_FDCWD, path, AT_FDCWD, copy, AT_SYMLINK_FOLLOW) == 0) {
        if (stat(copy, &kept) == 0 && kept.st_dev == old.st_dev && kept.st_ino == old.st_ino &&
            Host_SyncFolderOf(copy) == 0) {
            return 0;
        }
        unlink(copy);
        errno = ESTALE;
        return -1;
    }
    int fd = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    // Without edits, Files_WriteEdited copies the whole file.
    bool ok = Files_WriteEdited(fileno(from), uint64_t(old.st_size), fd, nullptr, 0) == 0;
    ok = ok && fsync(fd) == 0;
    int reason = errno;
    ok = close(fd) == 0 && ok;
    ok = ok && Host_SyncFolderOf(copy) == 0;
    if (!ok) {
        reason = errno != 0 ? errno : reason;
        unlink(copy);
        errno = reason;
        return -1;
    }
    return 0;
}

int Host_MakeFolders(const char *path) {
    char buffer[4096];
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof buffer) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    memcpy(buffer, path, length + 1);
    // "a/b/c" makes "a", "a/b" and "a/b/c", the buffer being cut at each slash and at the end.
    // Starting at 1 keeps a leading slash from giving an empty name.
    for (size_t i = 1; i <= length; i++) {
        if (buffer[i] != '/' && buffer[i] != 0) {
            continue;
        }
        char kept = buffer[i];
        buffer[i] = 0;
        if (mkdir(buffer, 0700) != 0 && errno != EEXIST) {
            return -1;
        }
        buffer[i] = kept;
    }
    // EEXIST above may also mean a plain file of that name, so the result is checked to be a
    // folder.
    struct stat st;
    if (stat(path, &st) != 0) {
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

FILE *Host_CreateFile(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE *file = fdopen(fd, "w+b");
    if (file == nullptr) {
        int reason = errno;
        close(fd);
        errno = reason;
    }
    return file;
}

// A new or renamed entry is sure to survive a crash only once its folder is synced as well.
int Host_SyncFolderOf(const char *path) {
    char folder[4096];
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(folder, ".");
    } else if (size_t(slash - path) >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    } else {
        // "/a/b" gives "/a"; "/a" gives "/", where the slash itself must be kept.
        size_t n = slash == path ? 1 : size_t(slash - path);
        memcpy(folder, path, n);
        folder[n] = 0;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = fsync(fd);
    int reason = errno;
    close(fd);
    errno = reason;
    return result;
}

// Holds nest: only the outermost saves the mask and only its release restores it. A release
// without a hold does nothing.
static int Files_HoldDepth;
static sigset_t Files_SavedMask;

void Host_HoldSignals() {
    if (Files_HoldDepth++ > 0) {
        return;
    }
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGQUIT);
    sigprocmask(SIG_BLOCK, &held, &Files_SavedMask);
}

void Host_ReleaseSignals() {
    if (Files_HoldDepth == 0 || --Files_HoldDepth > 0) {
        return;
    }
    sigprocmask(SIG_SETMASK, &Files_SavedMask, nullptr);
}

// By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, so the usual
// error paths run and clean up.
void Host_FailWritesBeyondSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

// ---- Whole files written in place of others: harmola-tune's --sfz ----

int Host_ReplaceWholeFile(const char *path, const void *bytes, size_t size, Host_FileId *before,
                          Host_FileId *after) {
    if (before != nullptr) {
        memset(before, 0, sizeof *before);
    }
    if (path[0] == 0 || strlen(path) >= PATH_MAX) {
        errno = path[0] == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    // Through a link the file it leads to is replaced, and the link stays.
    char target[PATH_MAX];
    struct stat old;
    if (lstat(path, &old) == 0 && S_ISLNK(old.st_mode)) {
        if (realpath(path, target) == nullptr) {
            return -1;
        }
        path = target;
    }
    bool existed = stat(path, &old) == 0;
    if (!existed && errno != ENOENT) {
        return -1;
    }
    if (existed && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    char temp[PATH_MAX];
    int fd = Files_CreateBeside(path, temp, sizeof temp);
    if (fd < 0) {
        return -1;
    }
    mode_t mask = umask(0);
    umask(mask);
    bool ok = Files_WriteAll(fd, static_cast<const uint8_t *>(bytes), size) == 0;
    if (existed) {
        // Only root can give the file back to its owner; anyone else keeps it as their own.
        ok = ok && (fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM);
        ok = ok && fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        ok = ok && fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = ok && fsync(fd) == 0;
    struct stat made;
    ok = ok && fstat(fd, &made) == 0;
    int reason = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp);
        errno = reason;
        return -1;
    }
    Host_HoldSignals();
    int n = Files_BeforeWrite();
    ok = n >= 0 && rename(temp, path) == 0;
    reason = errno;
    if (!ok) {
        unlink(temp);
    } else if (Host_SyncFolderOf(path) == 0) {
        Files_AfterWrite(n);
    }
    Host_ReleaseSignals();
    if (!ok) {
        errno = reason;
        return -1;
    }
    if (before != nullptr && existed) {
        Files_Identity(&old, before);
    }
    if (after != nullptr) {
        Files_Identity(&made, after);
    }
    return 0;
}

bool Host_IsSymbolicLink(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}
