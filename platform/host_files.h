// Files as the host keeps them: opening only regular files and never blocking on anything else,
// telling whether a file is still the one that was read, and holding back the signals that end
// a run while a file is being written.
#pragma once

#include <cstdint>
#include <cstdio>

// What tells one file from another and from its own later states. The birth time tells a new
// file that was given a freed inode number from the file that had it; not every file system
// keeps one.
struct Host_FileId {
    uint64_t Device;
    uint64_t Inode;
    uint64_t Size;
    int64_t ModifiedSeconds;
    int64_t ModifiedNanoseconds;
    bool HasBirth;
    int64_t BirthSeconds;
    int64_t BirthNanoseconds;
};

// Results of Host_OpenRegularFile and Host_OpenRegularFileNoFollow.
enum { Host_Opened = 0, Host_NotRegular = 1, Host_OpenFailed = 2, Host_IsLink = 3 };

// Opens the file as fopen does with `mode` ("rb" or "r+b"), but only a regular file: a FIFO, a
// device, a socket or a folder is refused without waiting for anything (*result
// Host_NotRegular). Null unless *result is Host_Opened; after Host_OpenFailed, errno holds the
// system's reason.
FILE *Host_OpenRegularFile(const char *path, const char *mode, int *result);

// Host_OpenRegularFile, but a symbolic link as the path's last name is not followed (*result
// Host_IsLink).
FILE *Host_OpenRegularFileNoFollow(const char *path, const char *mode, int *result);

// The path's absolute form with every symbolic link resolved, in memory the caller frees. Null
// with errno.
char *Host_RealPath(const char *path);

// The identity of an open file, with its birth time where the file system keeps one. 0 on
// success, -1 on failure.
int Host_IdentifyFile(FILE *file, Host_FileId *id);

// Whether two identities are one file: device and inode, and the birth time when both have one.
bool Host_SameInode(const Host_FileId *a, const Host_FileId *b);

// Whether two identities are the same file in the same state: Host_SameInode, size and time of
// the last change of its data.
bool Host_SameFile(const Host_FileId *a, const Host_FileId *b);

// Kinds of what a path names, its links followed.
enum { Host_KindMissing = 0, Host_KindRegular, Host_KindDirectory, Host_KindOther };

// The kind of what the path names and, when it exists, its identity (device and inode tell a
// folder met twice). On Host_KindMissing, errno holds the system's reason (a dangling or looping
// link, a path too long, a missing name).
int Host_PathKind(const char *path, Host_FileId *id);

// Host_PathKind of the path folder + "/" + names[i] for each of `count` names, into kinds[i],
// ids[i] and, for Host_KindMissing, reasons[i] (errno). A large folder's names are looked up by
// a few threads side by side; a folder that cannot be opened for it makes them be looked up one
// by one, by path.
void Host_PathKinds(const char *folder, const char *const *names, int count, int *kinds,
                    Host_FileId *ids, int *reasons);

// Writes the bytes at the offset of the open file in one write (continued if the system takes
// fewer) and commits them to the disk. 0 on success, -1 with errno on failure.
int Host_WriteAt(FILE *file, uint64_t offset, const void *bytes, size_t count);

// Cuts the open file back to `length` bytes and commits it to the disk; a write for the fault
// knobs below. 0 on success, -1 with errno on failure.
int Host_TruncateAt(FILE *file, uint64_t length);

// Fault knobs for the tests of everything that writes through Host_WriteAt and Host_TruncateAt,
// counting their calls from 1: the n-th fails with EIO (FailAt), or the process is killed just
// before (KillBefore) or just after (KillAfter) the n-th is on the disk; 0 leaves them alone.
// The environment variables HARMOLA_FAIL_AT_WRITE, HARMOLA_KILL_BEFORE_WRITE and
// HARMOLA_KILL_AFTER_WRITE set them in a process that has not written yet, for the tests of
// whole programs.
struct Host_WriteFaults {
    int FailAt;
    int KillBefore;
    int KillAfter;
    int Writes; // calls so far
};
extern Host_WriteFaults HostWriteFaults;

// Creates the folder and the folders above it that are missing (mode 0700 for new ones). 0 when
// it exists afterwards, -1 with errno otherwise.
int Host_MakeFolders(const char *path);

// Creates a new file for reading and writing, refusing one that exists ("w+x"). Null with errno.
FILE *Host_CreateFile(const char *path);

// Commits the folder that holds the path, so that a file just created in it survives a crash.
// 0 on success, -1 with errno.
int Host_SyncFolderOf(const char *path);

// Holds back the signals that end a run (interrupt, termination, hang-up, quit) until
// Host_ReleaseSignals, which delivers any that came meanwhile. Pairs may nest.
void Host_HoldSignals();
void Host_ReleaseSignals();

// A write beyond the file size limit fails with its error instead of ending the process.
void Host_FailWritesBeyondSizeLimit();

// ---- Whole files written in place of others: harmola-tune's --sfz ----

// Writes `size` bytes as the whole new content of `path`, all or nothing: to a temporary file
// beside it (".NAME.harmola-PID-N.tmp"), synced, renamed over it and the folder synced, with
// the signals that end a run held back around the rename, which counts as one write for
// HostWriteFaults. A symbolic link stays and the file it leads to is replaced; an old file's
// mode (and owner, where the system allows) is kept, a new one gets 0666 less the umask. Only a
// regular file or a free name is replaced: a folder fails with EISDIR, anything else with
// EINVAL. *before gets the old file's identity (all zeros when there was none), *after the new
// file's; either may be null. 0 on success; -1 with errno, the old file as it was and no
// temporary file left.
int Host_ReplaceWholeFile(const char *path, const void *bytes, size_t size, Host_FileId *before,
                          Host_FileId *after);

// Whether the path names a symbolic link itself (which is not followed to tell).
bool Host_IsSymbolicLink(const char *path);
