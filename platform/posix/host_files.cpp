// Files on POSIX: regular files opened without blocking, identities from fstat and statx,
// signals held with the signal mask.
#include "platform/host_files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens, identifies, looks up, creates and replaces files for the rest of the program. Identities
// taken here from a stat result feed Host_SameInode and Host_SameFile, and Host_IdentifyFile adds
// the birth time to them. Host_WriteAt, Host_TruncateAt and Host_ReplaceWholeFile share one write
// counter: each takes a number before it changes the target and hands it on after the sync, so the
// knobs can strike at a chosen write. A replacement is built in a temporary file in the same
// folder, then renamed over the target while signals are held.
static void Files_Identity(const struct stat *st, Host_FileId *id) {
    id->Device = uint64_t(st->st_dev);
    id->Inode = uint64_t(st->st_ino);
    id->Size = uint64_t(st->st_size);
    id->ModifiedSeconds = int64_t(st->st_mtim.tv_sec);
    id->ModifiedNanoseconds = int64_t(st->st_mtim.tv_nsec);
    id->HasBirth = false;
    id->BirthSeconds = 0;
    id->BirthNanoseconds = 0;
}

// Opens first and checks the type on the descriptor, so the file judged is the file opened even if
// the path changes meanwhile.
static FILE *Files_OpenRegular(const char *path, const char *mode, bool follow, int *result) {
    *result = Host_OpenFailed;
    // "rb" gives O_RDONLY and "r+b" gives O_RDWR. Neither O_CREAT nor O_TRUNC is passed, so a
    // missing file is an error and content is kept.
    bool update = strchr(mode, '+') != nullptr;
    // O_NONBLOCK: opening a FIFO or a terminal must not wait for a peer; a regular file is
    // unaffected, and the flag is taken off again before any read.
    int fd = open(path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                            (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // The path is looked at again just to explain the failure, and that look may overwrite
        // errno. Opening a directory with "r+b" fails with EISDIR and ends as Host_NotRegular.
        int reason = errno;
        struct stat st;
        // ELOOP can also come from a loop among the folders of the path, so lstat confirms that
        // the last name is itself a link.
        if (!follow && reason == ELOOP && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            *result = Host_IsLink;
        } else if ((follow ? stat(path, &st) : lstat(path, &st)) == 0 && !S_ISREG(st.st_mode)) {
            *result = Host_NotRegular;
        }
        errno = reason;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    // A directory or a FIFO opens without error for reading, so success of open does not yet mean
    // a regular file.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *result = Host_NotRegular;
        return nullptr;
    }
    // F_SETFL replaces the whole set of status flags, so they are read first and just the one bit
    // is cleared.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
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

FILE *Host_OpenRegularFile(const char *path, const char *mode, int *result) {
    return Files_OpenRegular(path, mode, true, result);
}

FILE *Host_OpenRegularFileNoFollow(const char *path, const char *mode, int *result) {
    return Files_OpenRegular(path, mode, false, result);
}

// The result is allocated by realpath and must be released with free; it is null, with errno set,
// when the path cannot be resolved.
char *Host_RealPath(const char *path) { return realpath(path, nullptr); }

// The size is the system's view: bytes still in the stream's buffer are not counted.
int Host_IdentifyFile(FILE *file, Host_FileId *id) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) {
        return -1;
    }
    Files_Identity(&st, id);
    // The birth time where the file system keeps one; without it the rest still tells.
    struct statx sx;
    // AT_EMPTY_PATH with an empty name asks about the descriptor itself. The call can succeed
    // without a birth time, hence the test of the returned mask.
    if (statx(fileno(file), "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0) {
        id->HasBirth = true;
        id->BirthSeconds = int64_t(sx.stx_btime.tv_sec);
        id->BirthNanoseconds = int64_t(sx.stx_btime.tv_nsec);
    }
    return 0;
}

// An inode number may be reused after a file is deleted; differing birth times tell the two files
// apart. When either side has none, device and inode decide alone.
bool Host_SameInode(const Host_FileId *a, const Host_FileId *b) {
    bool born = !a->HasBirth || !b->HasBirth ||
                (a->BirthSeconds == b->BirthSeconds && a->BirthNanoseconds == b->BirthNanoseconds);
    return a->Device == b->Device && a->Inode == b->Inode && born;
}

// Stricter than Host_SameInode: a file rewritten in place keeps its inode, but its size or
// modification time shows the change.
bool Host_SameFile(const Host_FileId *a, const Host_FileId *b) {
    return Host_SameInode(a, b) && a->Size == b->Size && a->ModifiedSeconds == b->ModifiedSeconds &&
           a->ModifiedNanoseconds == b->ModifiedNanoseconds;
}

// Links are followed, and every failure of stat counts as missing, a dangling link or a forbidden
// folder included; the identity is then all zero.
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
    int count, first, step;
    int *kinds;
    Host_FileId *ids;
    int *reasons;
};

// With first 1 and step 3 this handles names 1, 4, 7 and so on. No two shares touch the same
// index, so the result arrays need no lock.
static void *Files_LookUp(void *share) {
    const Files_Lookups *l = static_cast<const Files_Lookups *>(share);
    for (int i = l->first; i < l->count; i += l->step) {
        struct stat st;
        int failed;
        char path[PATH_MAX];
        if (l->folder >= 0) {
            // Looking up from the open folder spares the system walking the folder's path again
            // for each name.
            failed = fstatat(l->folder, l->names[i], &st, 0);
        } else if (snprintf(path, sizeof path, "%s/%s", l->path, l->names[i]) >= int(sizeof path)) {
            // snprintf returns the length it wanted. A path cut short could name another file, so
            // it is reported as an error and not looked up.
            failed = -1;
            errno = ENAMETOOLONG;
        } else {
            failed = stat(path, &st);
        }
        // errno belongs to each thread, so it is stored here for the caller, who could not read it
        // after the join.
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
    // 600 names give 2 threads and 5000 give 19, cut to 8; 100 give 0, which becomes 1 below.
    int threads = count / PerThread;
    threads = threads < MostThreads ? threads : MostThreads;
    // Asked only when it matters: the system reads a file to say it, in every small folder.
    long processors = threads > 1 ? sysconf(_SC_NPROCESSORS_ONLN) : 1;
    threads = processors > 0 && threads > processors ? int(processors) : threads;
    // Without an open folder one thread does everything, by building full paths.
    threads = fd >= 0 && threads > 1 ? threads : 1;
    Files_Lookups shares[MostThreads];
    for (int t = 0; t < threads; t++) {
        shares[t] = {fd, folder, names, count, t, threads, kinds, ids, reasons};
    }
    // A share whose thread cannot be started is done here, after this thread's own.
    pthread_t helpers[MostThreads];
    bool started[MostThreads] = {};
    // Starts at 1: started[0] stays false, so the next loop runs share 0 on the calling thread.
    for (int t = 1; t < threads; t++) {
        started[t] = pthread_create(&helpers[t], nullptr, Files_LookUp, &shares[t]) == 0;
    }
    for (int t = 0; t < threads; t++) {
        if (!started[t]) {
            Files_LookUp(&shares[t]);
        }
    }
    // The shares live on this stack and the helpers use fd, so all of them must end before the
    // close and the return.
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

// Unset or non-numeric text gives 0, which switches a knob off because write numbers start at 1.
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
    // A value the program has already set wins over the environment.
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
        // SIGKILL cannot be caught or held, so the process ends without flushing or cleaning up,
        // even inside Host_HoldSignals.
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
        if (wrote <= 0) {
            // A write of 0 bytes sets no errno, and trying again could loop forever, so it becomes
            // EIO.
            if (wrote == 0) {
                errno = EIO;
            }
            return -1;
        }
        bytes += wrote;
        count -= size_t(wrote);
        // With 4096 bytes for offset 100 and 1000 taken, the next round writes 3096 at 1100. A
        // negative offset stays negative, as the system moves the position itself.
        at = at < 0 ? at : at + wrote;
    }
    return 0;
}

int Host_WriteAt(FILE *file, uint64_t offset, const void *bytes, size_t count) {
    int n = Files_BeforeWrite();
    if (n < 0) {
        return -1;
    }
    // Bytes buffered earlier must reach the file first, or a later flush could put them over the
    // ones written here.
    if (fflush(file) != 0) {
        return -1;
    }
    int fd = fileno(file);
    if (Files_WriteAll(fd, static_cast<const uint8_t *>(bytes), count, int64_t(offset)) != 0) {
        return -1;
    }
    // The sync comes before Files_AfterWrite, so a kill after write n finds that write already
    // handed to the disk.
    if (fsync(fd) != 0) {
        return -1;
    }
    Files_AfterWrite(n);
    return 0;
}

int Host_TruncateAt(FILE *file, uint64_t length) {
    int n = Files_BeforeWrite();
    if (n < 0 || fflush(file) != 0) {
        return -1;
    }
    int fd = fileno(file);
    // off_t is signed, so a larger length would turn negative in the cast.
    if (length > uint64_t(INT64_MAX)) {
        errno = EFBIG;
        return -1;
    }
    int cut;
    do {
        cut = ftruncate(fd, off_t(length));
    } while (cut != 0 && errno == EINTR);
    if (cut != 0 || fsync(fd) != 0) {
        return -1;
    }
    Files_AfterWrite(n);
    return 0;
}

// A new file beside `path`, named `.NAME.harmola-PID-N.tmp`, opened for writing. -1 with errno.
static int Files_CreateBeside(const char *path, char *temp, size_t size) {
    // Kept between calls and raised on every try, so a name already taken is not tried again.
    static unsigned serial;
    const char *slash = strrchr(path, '/');
    // The count includes the slash: "a/b.sfz" gives 2 and base "b.sfz". The temporary file thus
    // lands in the same folder, as rename cannot cross file systems.
    int folder = slash != nullptr ? int(slash - path) + 1 : 0;
    const char *base = path + folder;
    for (int tries = 0; tries < 100; tries++) {
        int n = snprintf(temp, size, "%.*s.%s.harmola-%ld-%u.tmp", folder, path, base,
                         long(getpid()), serial++);
        if (n < 0 || size_t(n) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL refuses a name that exists, and 0600 keeps the content private until the caller
        // sets the final mode.
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int Host_MakeFolders(const char *path) {
    char buffer[4096];
    size_t length = strlen(path);
    if (length == 0 || length >= sizeof buffer) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    memcpy(buffer, path, length + 1);
    // Starts at 1 to pass over a leading slash. "a/b" makes "a" at the slash and "a/b" at the
    // closing zero, which is why the loop includes length.
    for (size_t i = 1; i <= length; i++) {
        if (buffer[i] != '/' && buffer[i] != 0) {
            continue;
        }
        char kept = buffer[i];
        buffer[i] = 0;
        // EEXIST is also what a plain file of that name gives; the stat after the loop catches
        // that for the last name.
        if (mkdir(buffer, 0700) != 0 && errno != EEXIST) {
            return -1;
        }
        buffer[i] = kept;
    }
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
    // An existing file is refused, never emptied.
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

// A created or renamed entry is part of its folder, so syncing the file alone may not preserve the
// name through a crash.
int Host_SyncFolderOf(const char *path) {
    char folder[4096];
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(folder, ".");
    } else if (size_t(slash - path) >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    } else {
        // "/x" gives "/", where a length of 0 would leave an empty name; "a/b/c" gives "a/b".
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

static int Files_HoldDepth;
static sigset_t Files_SavedMask;

void Host_HoldSignals() {
    // Just the outermost call saves the mask. A nested one would save the blocked mask, and the
    // release would then leave the signals held.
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
    // A release without a hold does nothing. Signals that arrived meanwhile are delivered when the
    // last release restores the mask.
    if (Files_HoldDepth == 0 || --Files_HoldDepth > 0) {
        return;
    }
    sigprocmask(SIG_SETMASK, &Files_SavedMask, nullptr);
}

// With the signal ignored, a write beyond the limit fails with EFBIG and does not end the process.
void Host_FailWritesBeyondSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

// ---- Whole files written in place of others: harmola-tune's --sfz ----

int Host_ReplaceWholeFile(const char *path, const void *bytes, size_t size, Host_FileId *before,
                          Host_FileId *after) {
    // Cleared first, so it stays zero on failure or when there was no old file.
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
        // A link that leads nowhere fails here, so no file is created through it.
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
    // The mask can be read just by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = Files_WriteAll(fd, static_cast<const uint8_t *>(bytes), size) == 0;
    if (existed) {
        // Only root can give the file back to its owner; anyone else keeps it as their own.
        ok = ok && (fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM);
        // Set after fchown, because a change of owner may clear the set-user-ID and set-group-ID
        // bits.
        ok = ok && fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        // A new file gets the usual mode: with mask 022, 0666 becomes 0644.
        ok = ok && fchmod(fd, 0666 & ~mask) == 0;
    }
    // Content goes to disk before the rename; otherwise a crash could leave the name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    struct stat made;
    // Rename keeps the inode, size and modification time, so this identity also holds under the
    // final name.
    ok = ok && fstat(fd, &made) == 0;
    int reason = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp);
        errno = reason;
        return -1;
    }
    // Held until the temporary file is renamed or removed, so an interrupt cannot leave it behind
    // at this step.
    Host_HoldSignals();
    int n = Files_BeforeWrite();
    ok = n >= 0 && rename(temp, path) == 0;
    reason = errno;
    if (!ok) {
        unlink(temp);
    } else if (Host_SyncFolderOf(path) == 0) {
        // A folder that cannot be synced skips this knob but does not fail the call, as the new
        // file is already in place.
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

// Asks about the name itself; a missing path or a failed look-up is also false.
bool Host_IsSymbolicLink(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}
