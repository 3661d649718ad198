// harmola-tune's journal file: the patches of a run and a mark for each file written, appended
// a record at a time, and the undo and recovery that read it back.
#include "tune/journal.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "instrument/bytes.h"
#include "instrument/patch_reason.h"

// The first bytes of every journal: what it is and the version of its records. Version 3 counts
// a patch's edits in 32 bits, as a bank needs; version 2 (one byte) is still read and undone.
static const char Journal_Magic[] = "HARMOLA-TUNE JOURNAL 3\n";
static const char Journal_MagicTwo[] = "HARMOLA-TUNE JOURNAL 2\n";
static const char Journal_MagicName[] = "HARMOLA-TUNE JOURNAL ";
enum { Journal_MagicSize = sizeof Journal_Magic - 1 };
static_assert(sizeof Journal_MagicTwo == sizeof Journal_Magic, "one length for both versions");

// The states of a journal and of the files it names, and what each step may assume.
//
// J1. Created: the magic line alone, synced with its folder. No file has been touched yet.
// J2. Committed: a P record holds every patch of the run, written in one write and synced
//     before the first file is touched: so a file is written only once its patch, with its old
//     bytes, is on the disk. A P record cut off or failing its checksum at the end is a commit
//     that did not happen, and nothing was touched.
// J3. Writing: file after file, its patch is written, then a W mark (with its identity after
//     the write) or an F mark is appended. A patch that adds a chunk writes the chunk behind
//     the end first (one write, synced), then the RIFF or FORM size (one write, synced). So a
//     file is at any moment (a) as it was read; (b) as it was read, with all or a first part of
//     the chunk behind a form that does not count it yet; or (c) written whole. A patch of
//     bytes only has (a) and (c), and, when its edits lie far apart (a bank's), (d): written in
//     runs of nearby bytes, a run at a time (one write each, synced), some runs written and the
//     others not, so that every patched byte holds its old or its new value.
// J4. Ended: an E record closes the journal; the run may have been stopped before.
//
// A whole file that the run replaces (its SFZ) comes after the patches as an S record of its own,
// one write synced before the file is touched, holding its old bytes (if it existed) and its
// new ones; then it is written beside itself and renamed over, and marked. So it is at any
// moment as before (old bytes, or no file) or written whole (new bytes), and undo or recovery
// put the other whole in its place the same way (or remove a file that was not there before).
//
// Every record is one write at the end, so a crash tears at most the last record, which the
// reader ignores; a V record covers what a failed write may have left, so that nothing stray
// ever lies between two records. A journal empty or cut inside its magic line, or ending before
// or inside its commit, holds nothing that can be undone, and says so with status 1. A record
// torn after a good commit is at most a lost mark: undo and recovery decide each file by what it
// holds, not by its mark, so the commit alone lets every file be undone; but the lost mark may
// have held the one identity that told a written file where its file system keeps no birth
// time, so --undo says that the end is torn and ends with status 1 for the user to look.
// --recover covers the torn end with a V record, after which the journal reads whole again.
//
// Undo and recovery find each file by its real path (absolute, links resolved when journalled),
// open it without following a link as its last name, and leave alone what is not the file that
// was journalled ("not the file that was written: left alone"): another device or inode, or
// another birth time, or a length that is neither as read nor as read with a part of the chunk,
// or, without birth times, a file written whole whose time of last change is not its mark's.
// Past that they may assume states (a) to (d) only; anything else is left alone.
// U. --undo: (c) and (d) put the old bytes back (a write a run, synced), then (c) cuts the chunk
//    off (synced); (b) cuts the chunk off; (a) is already as before. A killed undo leaves (a),
//    (b), (c) or (d), which a second undo finishes; nothing is ever made beside a file.
// R. --recover, for each file without a mark: (c) is marked written; (a), (b) and (d) are
//    written as the run writes them, then marked. A killed recovery leaves (a) to (d), and the
//    next one finishes.

// A record: kind (1 byte), body length (LE32), body, CRC-32 of kind, length and body (LE32).
// Numbers are little-endian; a file identity is device, inode, size, seconds and nanoseconds of
// its last change (8 bytes each), whether a birth time follows (1 byte), and its seconds and
// nanoseconds (8 bytes each).
enum {
    Journal_KindPatches = 'P', // count, then a patch each: index, name length, name (as given),
                               // real path length, real path, identity at load, any time, byte
                               // count (LE32; one byte in version 2), byte count x (offset LE32,
                               // old, new), appended count (one byte), appended bytes
    Journal_KindWhole = 'S',   // a whole file replaced (the SFZ of a run): index, name, real path,
                               // whether there was an old file, its identity, old size LE64, old
                               // bytes, new size LE64, new bytes; its own commit
    Journal_KindWritten = 'W', // index, whether an identity follows, the identity after the write
    Journal_KindFailed = 'F',  // index
    Journal_KindEnd = 'E',     // the run ended
    Journal_KindVoid = 'V',    // covers what a failed or torn write may have left
};
enum {
    Journal_Head = 5,
    Journal_Frame = 9, // head and checksum
    Journal_IdSize = 57,
    Journal_MaxName = 65535,
    Journal_WrittenSize = 4 + 1 + Journal_IdSize,
    Journal_MaxWhole = 64 << 20, // the largest whole file kept, old or new
};

static uint32_t Journal_Crc(const uint8_t *bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

static uint64_t Journal_Get64(const uint8_t *bytes) {
    return uint64_t(GetLE32(bytes)) | uint64_t(GetLE32(bytes + 4)) << 32;
}

// Paths as they are, but control bytes escaped, so that no name reaches the terminal raw.
static void Journal_PutName(FILE *out, const char *name) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
        if (*p < 0x20 || *p == 0x7F) {
            fprintf(out, "\\x%02x", *p);
        } else {
            fputc(*p, out);
        }
    }
}

static void Journal_Say(const char *path, const char *what, const char *reason) {
    fputs("harmola-tune: ", stderr);
    Journal_PutName(stderr, path);
    fprintf(stderr, ": %s%s\n", what, reason);
}

static int Journal_Fail(const char *path, const char *reason) {
    Journal_Say(path, "", reason);
    return 1;
}

// Bytes gathered for one write.
struct Journal_Buffer {
    uint8_t *Bytes;
    size_t Size;
    size_t Capacity;
    bool Failed; // out of memory
};

static void Journal_Grow(Journal_Buffer *b, size_t more) {
    if (b->Failed || b->Size + more <= b->Capacity) {
        return;
    }
    size_t capacity = b->Capacity < 256 ? 256 : b->Capacity;
    while (capacity < b->Size + more) {
        capacity *= 2;
    }
    uint8_t *bytes = static_cast<uint8_t *>(realloc(b->Bytes, capacity));
    if (bytes == nullptr) {
        b->Failed = true;
        return;
    }
    b->Bytes = bytes;
    b->Capacity = capacity;
}

static void Journal_PutBytes(Journal_Buffer *b, const void *bytes, size_t count) {
    Journal_Grow(b, count);
    if (!b->Failed && count > 0) {
        memcpy(b->Bytes + b->Size, bytes, count);
        b->Size += count;
    }
}

static void Journal_Put8(Journal_Buffer *b, uint8_t value) { Journal_PutBytes(b, &value, 1); }

static void Journal_Put32(Journal_Buffer *b, uint32_t value) {
    uint8_t bytes[4];
    PutLE32(bytes, value);
    Journal_PutBytes(b, bytes, 4);
}

static void Journal_Put64(Journal_Buffer *b, uint64_t value) {
    Journal_Put32(b, uint32_t(value));
    Journal_Put32(b, uint32_t(value >> 32));
}

static void Journal_PutId(Journal_Buffer *b, const Host_FileId *id) {
    Journal_Put64(b, id->Device);
    Journal_Put64(b, id->Inode);
    Journal_Put64(b, id->Size);
    Journal_Put64(b, uint64_t(id->ModifiedSeconds));
    Journal_Put64(b, uint64_t(id->ModifiedNanoseconds));
    Journal_Put8(b, id->HasBirth ? 1 : 0);
    Journal_Put64(b, uint64_t(id->BirthSeconds));
    Journal_Put64(b, uint64_t(id->BirthNanoseconds));
}

static size_t Journal_Begin(Journal_Buffer *b, uint8_t kind) {
    size_t start = b->Size;
    Journal_Put8(b, kind);
    Journal_Put32(b, 0);
    return start;
}

static void Journal_Finish(Journal_Buffer *b, size_t start) {
    if (b->Size - start - Journal_Head > UINT32_MAX) {
        b->Failed = true;
    }
    if (b->Failed) {
        return;
    }
    PutLE32(b->Bytes + start + 1, uint32_t(b->Size - start - Journal_Head));
    Journal_Put32(b, Journal_Crc(b->Bytes + start, b->Size - start));
}

static void Journal_Free(Journal_Buffer *b) {
    free(b->Bytes);
    memset(b, 0, sizeof *b);
}

// The journal being written: by a run, or by --recover marking the files it finished.
struct Journal_Writer {
    FILE *File;
    char *Path;
    uint64_t End;   // where the next record goes
    uint64_t Dirty; // bytes from End on that a failed or torn write may have left
    bool Committed;
    Journal_Buffer Pending; // patches added since the last commit
    uint32_t PendingCount;
    int *Indexes; // of the committed files in ascending order, then of those added since
    int IndexCount, IndexCapacity, CommittedCount;
};
static Journal_Writer Journal;

static int Journal_CompareInts(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

static bool Journal_IsCommitted(int index) {
    return Journal.CommittedCount > 0 &&
           bsearch(&index, Journal.Indexes, size_t(Journal.CommittedCount), sizeof index,
                   Journal_CompareInts) != nullptr;
}

// One record in one write at the end.
static int Journal_Write(const Journal_Buffer *record) {
    if (record->Failed) {
        errno = ENOMEM;
        return -1;
    }
    if (Host_WriteAt(Journal.File, Journal.End, record->Bytes, record->Size) != 0) {
        if (record->Size > Journal.Dirty) {
            Journal.Dirty = record->Size;
        }
        return -1;
    }
    Journal.End += record->Size;
    Journal.Dirty = 0;
    return 0;
}

// A void record over anything a failed or torn write left at the end, so that no stray bytes
// ever come between two records. 0, or -1 with errno.
static int Journal_Cover() {
    if (Journal.Dirty == 0) {
        return 0;
    }
    uint64_t cover = Journal.Dirty < Journal_Frame ? uint64_t(Journal_Frame) : Journal.Dirty;
    Journal_Buffer gap = {};
    size_t start = Journal_Begin(&gap, Journal_KindVoid);
    Journal_Grow(&gap, size_t(cover - Journal_Frame));
    if (!gap.Failed) {
        memset(gap.Bytes + gap.Size, 0, size_t(cover - Journal_Frame));
        gap.Size += size_t(cover - Journal_Frame);
    }
    Journal_Finish(&gap, start);
    int result = Journal_Write(&gap);
    int saved = errno;
    Journal_Free(&gap);
    errno = saved;
    return result;
}

// The record at the end, behind a void record over anything a failed write left there.
static int Journal_Append(const Journal_Buffer *record) {
    return Journal_Cover() != 0 ? -1 : Journal_Write(record);
}

static int Journal_AppendOrSay(const Journal_Buffer *record) {
    int result = Journal_Append(record);
    if (result != 0) {
        Journal_Fail(Journal.Path, strerror(errno));
    }
    return result == 0 ? 0 : 1;
}

static void Journal_Release() {
    if (Journal.File != nullptr) {
        fclose(Journal.File);
    }
    free(Journal.Path);
    free(Journal.Indexes);
    Journal_Free(&Journal.Pending);
    memset(&Journal, 0, sizeof Journal);
}

static int Journal_NotOpen(const char *what) {
    fprintf(stderr, "harmola-tune: %s\n", what);
    return 1;
}

// --- The default path ---

static char Journal_DefaultName[4096];
static char Journal_DefaultStem[4096]; // up to the stamp's last dash
static int Journal_DefaultNumber;

// The name with the next N that names nothing yet.
static bool Journal_NextDefault() {
    for (;;) {
        Journal_DefaultNumber++;
        int n = snprintf(Journal_DefaultName, sizeof Journal_DefaultName, "%s%d.hj",
                         Journal_DefaultStem, Journal_DefaultNumber);
        if (n < 0 || size_t(n) >= sizeof Journal_DefaultName) {
            return false;
        }
        // A name that cannot be looked at is left for the create to report.
        Host_FileId id;
        if (Host_PathKind(Journal_DefaultName, &id) == Host_KindMissing) {
            return true;
        }
        if (Journal_DefaultNumber == INT_MAX) {
            return false;
        }
    }
}

const char *Journal_DefaultPath() {
    char folder[4096];
    const char *state = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    int n;
    if (state != nullptr && state[0] == '/') {
        n = snprintf(folder, sizeof folder, "%s/harmola", state);
    } else if (home != nullptr && home[0] == '/') {
        n = snprintf(folder, sizeof folder, "%s/.local/state/harmola", home);
    } else {
        fputs("harmola-tune: no place for the journal: neither XDG_STATE_HOME nor HOME is an "
              "absolute path (name one with --journal FILE)\n",
              stderr);
        return nullptr;
    }
    time_t now = time(nullptr);
    const struct tm *t = now == time_t(-1) ? nullptr : localtime(&now);
    if (t == nullptr) {
        fputs("harmola-tune: no name for the journal: the time cannot be told (name one with "
              "--journal FILE)\n",
              stderr);
        return nullptr;
    }
    if (n >= 0 && size_t(n) < sizeof folder) {
        n = snprintf(Journal_DefaultStem, sizeof Journal_DefaultStem,
                     "%s/journal-%04d%02d%02d-%02d%02d%02d-", folder, t->tm_year + 1900,
                     t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    }
    Journal_DefaultNumber = 0;
    if (n < 0 || size_t(n) >= sizeof Journal_DefaultStem || !Journal_NextDefault()) {
        fputs("harmola-tune: no place for the journal: the state folder's path is too long "
              "(name one with --journal FILE)\n",
              stderr);
        return nullptr;
    }
    return Journal_DefaultName;
}

// --- Writing a run ---

static bool Journal_MakeFolder(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr || slash == path) {
        return true;
    }
    size_t length = size_t(slash - path);
    char *folder = static_cast<char *>(malloc(length + 1));
    if (folder == nullptr) {
        errno = ENOMEM;
        return false;
    }
    memcpy(folder, path, length);
    folder[length] = 0;
    bool made = Host_MakeFolders(folder) == 0;
    int saved = errno;
    free(folder);
    errno = saved;
    return made;
}

int Journal_Create(const char *path) {
    if (Journal.File != nullptr) {
        return Journal_NotOpen("a journal is open already");
    }
    if (!Journal_MakeFolder(path)) {
        return Journal_Fail(path, strerror(errno));
    }
    FILE *file = Host_CreateFile(path);
    // Another run may have taken the default name since it was chosen.
    while (file == nullptr && errno == EEXIST && path == Journal_DefaultName &&
           Journal_NextDefault()) {
        file = Host_CreateFile(path);
    }
    if (file == nullptr) {
        return Journal_Fail(path, strerror(errno));
    }
    size_t length = strlen(path);
    Journal.Path = static_cast<char *>(malloc(length + 1));
    if (Journal.Path == nullptr) {
        fclose(file);
        remove(path);
        return Journal_Fail(path, strerror(ENOMEM));
    }
    memcpy(Journal.Path, path, length + 1);
    Journal.File = file;
    if (Host_WriteAt(file, 0, Journal_Magic, Journal_MagicSize) != 0 ||
        Host_SyncFolderOf(path) != 0) {
        int reason = errno;
        Journal_Release();
        // Nothing was touched yet: a journal that is not there is the truer record.
        remove(path);
        return Journal_Fail(path, strerror(reason));
    }
    Journal.End = Journal_MagicSize;
    return 0;
}

// Room for one more index. 0, or 1 with a message.
static int Journal_RoomForIndex() {
    if (Journal.IndexCount < Journal.IndexCapacity) {
        return 0;
    }
    int more = Journal.IndexCapacity == 0 ? 256 : Journal.IndexCapacity * 2;
    void *grown = Journal.IndexCapacity < INT_MAX / 2
                      ? realloc(Journal.Indexes, size_t(more) * sizeof(int))
                      : nullptr;
    if (grown == nullptr) {
        return Journal_Fail(Journal.Path, strerror(ENOMEM));
    }
    Journal.Indexes = static_cast<int *>(grown);
    Journal.IndexCapacity = more;
    return 0;
}

// The real path of a file that may not exist yet: its own when it does, else its folder's and
// its name. Null with errno.
static char *Journal_RealPathOf(const char *path) {
    char *real = Host_RealPath(path);
    if (real != nullptr || errno != ENOENT) {
        return real;
    }
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    size_t folderLength = slash == nullptr ? 1 : (slash == path ? 1 : size_t(slash - path));
    char *folder = static_cast<char *>(malloc(folderLength + 1));
    if (folder == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(folder, slash == nullptr ? "." : path, folderLength);
    folder[folderLength] = 0;
    char *realFolder = Host_RealPath(folder);
    free(folder);
    if (realFolder == nullptr) {
        return nullptr;
    }
    size_t a = strlen(realFolder), b = strlen(name);
    real = static_cast<char *>(malloc(a + 1 + b + 1));
    if (real != nullptr) {
        memcpy(real, realFolder, a);
        real[a] = '/';
        memcpy(real + a + 1, name, b + 1);
    } else {
        errno = ENOMEM;
    }
    free(realFolder);
    return real;
}

// Journal_RealPathOf, or null with "not journalled: REASON" said.
static char *Journal_RealPathOrSay(const char *path) {
    char *real = Journal_RealPathOf(path);
    if (real == nullptr) {
        char reason[160];
        snprintf(reason, sizeof reason, "not journalled: %s", strerror(errno));
        Journal_Fail(path, reason);
    }
    return real;
}

int Journal_AddPatch(int index, const char *fileName, const Patch_Record *patch) {
    if (Journal.File == nullptr) {
        return Journal_NotOpen("no journal is open");
    }
    if (index < 0 || patch->Count < 0 || patch->Count > Patch_MaxBytes || patch->AppendCount < 0 ||
        patch->AppendCount > Patch_MaxAppend || Journal.PendingCount == UINT32_MAX) {
        return Journal_Fail(fileName, "not journalled: a patch out of bounds");
    }
    // Undo and recovery find the file by this path, whatever folder they run in and wherever
    // a link on the way leads by then.
    char *real = Journal_RealPathOrSay(fileName);
    if (real == nullptr) {
        return 1;
    }
    size_t length = strlen(fileName), realLength = strlen(real);
    if (length > Journal_MaxName || realLength > Journal_MaxName) {
        free(real);
        return Journal_Fail(fileName, "not journalled: the name is too long");
    }
    if (Journal_RoomForIndex() != 0) {
        free(real);
        return 1;
    }
    Journal_Buffer *b = &Journal.Pending;
    Journal_Put32(b, uint32_t(index));
    Journal_Put32(b, uint32_t(length));
    Journal_PutBytes(b, fileName, length);
    Journal_Put32(b, uint32_t(realLength));
    Journal_PutBytes(b, real, realLength);
    free(real);
    Journal_PutId(b, &patch->File);
    Journal_Put8(b, patch->AnyTime ? 1 : 0);
    Journal_Put32(b, uint32_t(patch->Count));
    for (int i = 0; i < patch->Count; i++) {
        Journal_Put32(b, patch->Offset[i]);
        Journal_Put8(b, patch->Old[i]);
        Journal_Put8(b, patch->New[i]);
    }
    Journal_Put8(b, uint8_t(patch->AppendCount));
    Journal_PutBytes(b, patch->Append, size_t(patch->AppendCount));
    if (b->Failed) {
        return Journal_Fail(Journal.Path, strerror(ENOMEM));
    }
    Journal.Indexes[Journal.IndexCount++] = index;
    Journal.PendingCount++;
    return 0;
}

int Journal_Commit() {
    if (Journal.File == nullptr) {
        return Journal_NotOpen("no journal is open");
    }
    // A file journalled twice would make the marks ambiguous.
    int *added = Journal.Indexes + Journal.CommittedCount;
    int addedCount = Journal.IndexCount - Journal.CommittedCount;
    qsort(added, size_t(addedCount), sizeof *added, Journal_CompareInts);
    for (int i = 0; i < addedCount; i++) {
        if ((i > 0 && added[i] == added[i - 1]) || Journal_IsCommitted(added[i])) {
            char reason[80];
            snprintf(reason, sizeof reason, "not committed: file %d added twice", added[i]);
            Journal.IndexCount = Journal.CommittedCount;
            Journal_Free(&Journal.Pending);
            Journal.PendingCount = 0;
            return Journal_Fail(Journal.Path, reason);
        }
    }
    // All the patches in one record: a commit that a crash tore is no commit at all.
    Journal_Buffer record = {};
    size_t start = Journal_Begin(&record, Journal_KindPatches);
    Journal_Put32(&record, Journal.PendingCount);
    Journal_PutBytes(&record, Journal.Pending.Bytes, Journal.Pending.Size);
    record.Failed = record.Failed || Journal.Pending.Failed;
    Journal_Finish(&record, start);
    int result = Journal_AppendOrSay(&record);
    Journal_Free(&record);
    Journal_Free(&Journal.Pending);
    Journal.PendingCount = 0;
    if (result == 0 && Host_SyncFolderOf(Journal.Path) != 0) {
        result = Journal_Fail(Journal.Path, strerror(errno));
    }
    if (result == 0) {
        qsort(Journal.Indexes, size_t(Journal.IndexCount), sizeof(int), Journal_CompareInts);
        Journal.CommittedCount = Journal.IndexCount;
        Journal.Committed = true;
    } else {
        Journal.IndexCount = Journal.CommittedCount;
    }
    return result;
}

static int Journal_Mark(int index, const Host_FileId *after) {
    if (Journal.File == nullptr || !Journal.Committed) {
        return Journal_NotOpen("no committed journal is open");
    }
    if (!Journal_IsCommitted(index)) {
        char reason[80];
        snprintf(reason, sizeof reason, "not marked: file %d is not in the journal", index);
        return Journal_Fail(Journal.Path, reason);
    }
    Journal_Buffer b = {};
    size_t start = Journal_Begin(&b, after != nullptr ? Journal_KindWritten : Journal_KindFailed);
    Journal_Put32(&b, uint32_t(index));
    if (after != nullptr) {
        // Patch_Apply leaves a zero identity when it could not tell the file's.
        bool known = after->Device != 0 || after->Inode != 0;
        Host_FileId none = {};
        Journal_Put8(&b, known ? 1 : 0);
        Journal_PutId(&b, known ? after : &none);
    }
    Journal_Finish(&b, start);
    int result = Journal_AppendOrSay(&b);
    Journal_Free(&b);
    return result;
}

int Journal_MarkWritten(int index, const Host_FileId *after) {
    Host_FileId none = {};
    return Journal_Mark(index, after != nullptr ? after : &none);
}

int Journal_MarkFailed(int index) { return Journal_Mark(index, nullptr); }

int Journal_Close() {
    if (Journal.File == nullptr) {
        return 0;
    }
    Journal_Buffer b = {};
    Journal_Finish(&b, Journal_Begin(&b, Journal_KindEnd));
    int result = Journal_AppendOrSay(&b);
    Journal_Free(&b);
    if (fclose(Journal.File) != 0 && result == 0) {
        result = Journal_Fail(Journal.Path, strerror(errno));
    }
    Journal.File = nullptr;
    Journal_Release();
    return result;
}

const char *Journal_OpenPath() { return Journal.File != nullptr ? Journal.Path : nullptr; }

int Journal_End() {
    if (Journal.File == nullptr) {
        return 0;
    }
    size_t length = strlen(Journal.Path);
    char *path = static_cast<char *>(malloc(length + 1));
    if (path != nullptr) {
        memcpy(path, Journal.Path, length + 1);
    }
    int result = Journal_Close();
    if (path != nullptr) {
        fputs("harmola-tune: journal: ", stderr);
        Journal_PutName(stderr, path);
        fputc('\n', stderr);
    }
    free(path);
    return result;
}

// The whole of a regular file, at most Journal_MaxWhole bytes, in new memory; *had false (and
// null) when there is no file at the path. Null with a message otherwise.
static uint8_t *Journal_ReadWholeFile(const char *path, bool *had, Host_FileId *id,
                                      uint64_t *size) {
    *had = false;
    *size = 0;
    memset(id, 0, sizeof *id);
    int opened;
    FILE *file = Host_OpenRegularFile(path, "rb", &opened);
    if (file == nullptr) {
        if (opened == Host_OpenFailed && errno == ENOENT) {
            return static_cast<uint8_t *>(malloc(1));
        }
        Journal_Fail(path, opened == Host_NotRegular ? "not journalled: not a regular file"
                                                     : strerror(errno));
        return nullptr;
    }
    uint8_t *bytes = nullptr;
    if (Host_IdentifyFile(file, id) != 0) {
        Journal_Fail(path, strerror(errno));
    } else if (id->Size > Journal_MaxWhole) {
        Journal_Fail(path, "not journalled: too large to keep in the journal");
    } else if ((bytes = static_cast<uint8_t *>(malloc(size_t(id->Size) + 1))) == nullptr) {
        Journal_Fail(path, strerror(ENOMEM));
    } else if (fread(bytes, 1, size_t(id->Size), file) != size_t(id->Size)) {
        Journal_Fail(path, ferror(file) ? strerror(errno) : "it shrank while it was read");
        free(bytes);
        bytes = nullptr;
    }
    fclose(file);
    *had = bytes != nullptr;
    *size = id->Size;
    return bytes;
}

int Journal_ReplaceWhole(int index, const char *path, const void *bytes, size_t size) {
    if (Journal.File == nullptr) {
        return Journal_NotOpen("no journal is open");
    }
    if (index < 0 || Journal.PendingCount > 0 || Journal_IsCommitted(index)) {
        return Journal_Fail(path, "not journalled: out of turn");
    }
    if (size > Journal_MaxWhole) {
        return Journal_Fail(path, "not written: too large to keep in the journal");
    }
    char *real = Journal_RealPathOrSay(path);
    if (real == nullptr) {
        return 1;
    }
    bool had;
    Host_FileId old;
    uint64_t oldSize;
    uint8_t *oldBytes = Journal_ReadWholeFile(path, &had, &old, &oldSize);
    size_t length = strlen(path), realLength = strlen(real);
    int result = oldBytes == nullptr ? 1 : 0;
    Host_FileId journal;
    if (result == 0 && had && Host_IdentifyFile(Journal.File, &journal) == 0 &&
        Host_SameInode(&old, &journal)) {
        result = Journal_Fail(path, "not written: it is the journal of this run");
    }
    if (result == 0 && (length > Journal_MaxName || realLength > Journal_MaxName)) {
        result = Journal_Fail(path, "not journalled: the name is too long");
    }
    if (result == 0) {
        result = Journal_RoomForIndex();
    }
    if (result == 0) {
        Journal_Buffer record = {};
        size_t start = Journal_Begin(&record, Journal_KindWhole);
        Journal_Put32(&record, uint32_t(index));
        Journal_Put32(&record, uint32_t(length));
        Journal_PutBytes(&record, path, length);
        Journal_Put32(&record, uint32_t(realLength));
        Journal_PutBytes(&record, real, realLength);
        Journal_Put8(&record, had ? 1 : 0);
        Journal_PutId(&record, &old);
        Journal_Put64(&record, oldSize);
        Journal_PutBytes(&record, oldBytes, size_t(oldSize));
        Journal_Put64(&record, size);
        Journal_PutBytes(&record, bytes, size);
        Journal_Finish(&record, start);
        result = Journal_AppendOrSay(&record);
        Journal_Free(&record);
    }
    free(oldBytes);
    free(real);
    if (result != 0) {
        return 1;
    }
    Journal.Indexes[Journal.IndexCount++] = index;
    qsort(Journal.Indexes, size_t(Journal.IndexCount), sizeof(int), Journal_CompareInts);
    Journal.CommittedCount = Journal.IndexCount;
    Journal.Committed = true;
    Host_FileId after;
    errno = 0;
    if (Host_ReplaceWholeFile(path, bytes, size, nullptr, &after) != 0) {
        int reason = errno;
        fprintf(stderr, "harmola-tune: %s: cannot write: %s\n", path,
                reason != 0 ? strerror(reason) : "the file could not be written");
        Journal_MarkFailed(index);
        return 1;
    }
    return Journal_MarkWritten(index, &after);
}

// --- Reading a journal back ---

struct Journal_Entry {
    int Index;
    char *Name;       // as given to the run, for the messages
    char *RealPath;   // as it was resolved when journalled, for finding the file
    Host_FileId File; // the file's identity as it was read
    uint8_t *Packed;  // its patch, packed (Patch_Pack), unpacked into Journal_Unpacked to use
    size_t PackedSize;
    bool Whole;        // a whole file replaced, not a patch
    bool HadOld;       // it was there before the run
    uint8_t *OldBytes; // its bytes then
    uint64_t OldSize;
    uint8_t *NewBytes; // its bytes as the run wrote them
    uint64_t NewSize;
    int Mark; // 0, Journal_KindWritten or Journal_KindFailed
    bool HasAfter;
    Host_FileId After;
};

struct Journal_Contents {
    Journal_Entry *Entries; // in the order of their indexes
    int Count;
    int Capacity;
    uint64_t ValidEnd; // where the records that read end
    uint64_t Size;
    bool Committed; // a patches record read
    bool Ended;     // the end record read
};

// One record for the patch of the file at hand, so that the entries keep only their edits.
static Patch_Record *Journal_Unpacked;

// The version of the journal being read: 2 or 3.
static int Journal_Version;

static void Journal_FreeEntry(Journal_Entry *e) {
    free(e->Name);
    free(e->RealPath);
    free(e->OldBytes);
    free(e->NewBytes);
    free(e->Packed);
    e->Name = e->RealPath = nullptr;
    e->OldBytes = e->NewBytes = e->Packed = nullptr;
}

static void Journal_FreeContents(Journal_Contents *c) {
    for (int i = 0; i < c->Count; i++) {
        Journal_FreeEntry(&c->Entries[i]);
    }
    free(c->Entries);
    memset(c, 0, sizeof *c);
    free(Journal_Unpacked);
    Journal_Unpacked = nullptr;
}

static void Journal_ReadId(const uint8_t *p, Host_FileId *id) {
    id->Device = Journal_Get64(p);
    id->Inode = Journal_Get64(p + 8);
    id->Size = Journal_Get64(p + 16);
    id->ModifiedSeconds = int64_t(Journal_Get64(p + 24));
    id->ModifiedNanoseconds = int64_t(Journal_Get64(p + 32));
    id->HasBirth = p[40] != 0;
    id->BirthSeconds = int64_t(Journal_Get64(p + 41));
    id->BirthNanoseconds = int64_t(Journal_Get64(p + 49));
}

static int Journal_ByIndex(const void *a, const void *b) {
    int x = static_cast<const Journal_Entry *>(a)->Index;
    int y = static_cast<const Journal_Entry *>(b)->Index;
    return x < y ? -1 : x > y;
}

static Journal_Entry *Journal_Find(Journal_Contents *c, int index) {
    Journal_Entry key;
    key.Index = index;
    return static_cast<Journal_Entry *>(
        bsearch(&key, c->Entries, size_t(c->Count), sizeof key, Journal_ByIndex));
}

// Reading a record's body: fields past the body's length are damage, fields past the end of
// the file (the body is cut off) a tear.
enum { Cursor_Fine, Cursor_Short, Cursor_Bad, Cursor_NoMemory };
struct Journal_Cursor {
    const uint8_t *Bytes;
    uint64_t At, Have, End;
    int Fault;
};

static const uint8_t *Journal_Take(Journal_Cursor *c, uint64_t count) {
    if (c->Fault != Cursor_Fine) {
        return nullptr;
    }
    if (count > c->End - c->At) {
        c->Fault = Cursor_Bad;
        return nullptr;
    }
    if (count > c->Have - c->At) {
        c->Fault = Cursor_Short;
        return nullptr;
    }
    const uint8_t *p = c->Bytes + c->At;
    c->At += count;
    return p;
}

// A name of the record (its length LE32, then its bytes, no NUL among them) in new memory;
// null on a fault.
static char *Journal_TakeName(Journal_Cursor *r) {
    const uint8_t *p = Journal_Take(r, 4);
    uint32_t length = p != nullptr ? GetLE32(p) : 0;
    if (length > Journal_MaxName) {
        r->Fault = Cursor_Bad;
    }
    const uint8_t *name = Journal_Take(r, length);
    if (name != nullptr && memchr(name, 0, length) != nullptr) {
        r->Fault = Cursor_Bad;
    }
    if (name == nullptr || r->Fault != Cursor_Fine) {
        return nullptr;
    }
    char *copy = static_cast<char *>(malloc(size_t(length) + 1));
    if (copy == nullptr) {
        r->Fault = Cursor_NoMemory;
        return nullptr;
    }
    memcpy(copy, name, length);
    copy[length] = 0;
    return copy;
}

// The bytes of one patch after its names: identity, any time, the edits, the appended bytes.
static void Journal_ReadEdits(Journal_Cursor *r, Patch_Record *patch) {
    int countBytes = Journal_Version == 2 ? 1 : 4;
    const uint8_t *id = Journal_Take(r, Journal_IdSize + 1 + uint64_t(countBytes));
    uint32_t edits = 0;
    if (id != nullptr) {
        edits = countBytes == 1 ? id[Journal_IdSize + 1] : GetLE32(id + Journal_IdSize + 1);
    }
    if (id != nullptr && (id[40] > 1 || id[Journal_IdSize] > 1 || edits > Patch_MaxBytes)) {
        r->Fault = Cursor_Bad;
    }
    if (id == nullptr || r->Fault != Cursor_Fine) {
        return;
    }
    Journal_ReadId(id, &patch->File);
    patch->AnyTime = id[Journal_IdSize] != 0;
    patch->Count = int(edits);
    patch->AppendCount = 0;
    const uint8_t *bytes = Journal_Take(r, uint64_t(patch->Count) * 6);
    for (int i = 0; bytes != nullptr && i < patch->Count; i++) {
        patch->Offset[i] = GetLE32(bytes + 6 * i);
        patch->Old[i] = bytes[6 * i + 4];
        patch->New[i] = bytes[6 * i + 5];
        if (i > 0 && patch->Offset[i] <= patch->Offset[i - 1]) {
            r->Fault = Cursor_Bad;
            return;
        }
    }
    const uint8_t *count = Journal_Take(r, 1);
    if (count != nullptr && count[0] > Patch_MaxAppend) {
        r->Fault = Cursor_Bad;
    }
    const uint8_t *append = count != nullptr ? Journal_Take(r, count[0]) : nullptr;
    if (append != nullptr) {
        patch->AppendCount = count[0];
        memcpy(patch->Append, append, count[0]);
    }
}

// A new entry at the end of the contents (not yet counted), with the index at p and the two
// names that follow it; null on a fault.
static Journal_Entry *Journal_NewEntry(Journal_Cursor *r, Journal_Contents *c, const uint8_t *p) {
    if (GetLE32(p) > uint32_t(INT_MAX)) {
        r->Fault = Cursor_Bad;
        return nullptr;
    }
    if (c->Count == c->Capacity) {
        int more = c->Capacity == 0 ? 64 : c->Capacity * 2;
        void *grown = c->Capacity < INT_MAX / 2
                          ? realloc(c->Entries, size_t(more) * sizeof *c->Entries)
                          : nullptr;
        if (grown == nullptr) {
            r->Fault = Cursor_NoMemory;
            return nullptr;
        }
        c->Entries = static_cast<Journal_Entry *>(grown);
        c->Capacity = more;
    }
    Journal_Entry *e = &c->Entries[c->Count];
    memset(e, 0, sizeof *e);
    e->Index = int(GetLE32(p));
    e->Name = Journal_TakeName(r);
    e->RealPath = e->Name != nullptr ? Journal_TakeName(r) : nullptr;
    if (e->RealPath == nullptr) {
        Journal_FreeEntry(e);
        return nullptr;
    }
    return e;
}

// One patch of a patches record into a new entry at the end of the contents.
static void Journal_ReadPatch(Journal_Cursor *r, Journal_Contents *c) {
    const uint8_t *p = Journal_Take(r, 4);
    Journal_Entry *e = p != nullptr ? Journal_NewEntry(r, c, p) : nullptr;
    if (e == nullptr) {
        return;
    }
    Patch_Record *patch = Journal_Unpacked;
    Journal_ReadEdits(r, patch);
    if (r->Fault == Cursor_Fine) {
        e->File = patch->File;
        e->PackedSize = Patch_PackedSize(patch);
        e->Packed = static_cast<uint8_t *>(malloc(e->PackedSize));
        if (e->Packed == nullptr) {
            r->Fault = Cursor_NoMemory;
        } else {
            Patch_Pack(patch, e->Packed);
        }
    }
    if (r->Fault != Cursor_Fine) {
        Journal_FreeEntry(e);
        return;
    }
    c->Count++;
}

// `size` bytes of the record (its length LE64 before them) in new memory; null on a fault.
static uint8_t *Journal_TakeWhole(Journal_Cursor *r, uint64_t *size) {
    const uint8_t *p = Journal_Take(r, 8);
    *size = p != nullptr ? Journal_Get64(p) : 0;
    if (*size > Journal_MaxWhole) {
        r->Fault = Cursor_Bad;
    }
    const uint8_t *bytes = Journal_Take(r, *size);
    if (bytes == nullptr) {
        return nullptr;
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc(size_t(*size) + 1));
    if (copy == nullptr) {
        r->Fault = Cursor_NoMemory;
        return nullptr;
    }
    memcpy(copy, bytes, size_t(*size));
    return copy;
}

// The body of a whole-file record into a new entry at the end of the contents.
static int Journal_ReadWhole(const uint8_t *body, uint32_t length, Journal_Contents *c) {
    Journal_Cursor r = {body, 0, length, length, Cursor_Fine};
    const uint8_t *p = Journal_Take(&r, 4);
    Journal_Entry *e = p != nullptr ? Journal_NewEntry(&r, c, p) : nullptr;
    if (e == nullptr) {
        return r.Fault;
    }
    e->Whole = true;
    const uint8_t *id = Journal_Take(&r, 1 + Journal_IdSize);
    if (id != nullptr && (id[0] > 1 || id[1 + 40] > 1)) {
        r.Fault = Cursor_Bad;
    }
    if (id != nullptr && r.Fault == Cursor_Fine) {
        e->HadOld = id[0] != 0;
        Journal_ReadId(id + 1, &e->File);
        e->OldBytes = Journal_TakeWhole(&r, &e->OldSize);
    }
    if (e->OldBytes != nullptr) {
        e->NewBytes = Journal_TakeWhole(&r, &e->NewSize);
    }
    if (r.Fault == Cursor_Fine && r.At != length) {
        r.Fault = Cursor_Bad;
    }
    if (r.Fault != Cursor_Fine) {
        Journal_FreeEntry(e);
        return r.Fault;
    }
    c->Count++;
    return Cursor_Fine;
}

// The entries of a patches record, of which `have` bytes of the body are in the file.
static int Journal_ReadPatches(const uint8_t *body, uint32_t length, uint64_t have,
                               Journal_Contents *c) {
    Journal_Cursor r = {body, 0, have < length ? have : length, length, Cursor_Fine};
    const uint8_t *p = Journal_Take(&r, 4);
    uint32_t count = p != nullptr ? GetLE32(p) : 0;
    for (uint32_t i = 0; i < count && r.Fault == Cursor_Fine; i++) {
        Journal_ReadPatch(&r, c);
    }
    if (r.Fault == Cursor_Fine && r.At != length) {
        r.Fault = Cursor_Bad;
    }
    return r.Fault;
}

static bool Journal_AllZero(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

static int Journal_Damaged(const char *path, const char *what, uint64_t at) {
    char reason[160];
    snprintf(reason, sizeof reason, "damaged journal: %s at byte %llu", what,
             static_cast<unsigned long long>(at));
    return Journal_Fail(path, reason);
}

// Drops the entries from `count` on, read from a record that did not hold.
static void Journal_Drop(Journal_Contents *c, int count) {
    while (c->Count > count) {
        Journal_FreeEntry(&c->Entries[--c->Count]);
    }
}

// The records after the magic line. The last record, when the end of the file cuts it off or
// its checksum fails, or bytes never written (zeros) at the end, are what a crash tore, and are
// left out (c->ValidEnd then ends before c->Size); anything else that does not read is damage.
// 0, or 1 with a message.
static int Journal_Parse(const char *path, const uint8_t *data, uint64_t size,
                         Journal_Contents *c) {
    uint64_t at = Journal_MagicSize;
    c->ValidEnd = at;
    while (at < size) {
        uint64_t left = size - at;
        const uint8_t *r = data + at;
        if (left < Journal_Head || Journal_AllZero(r, size_t(left))) {
            break;
        }
        uint8_t kind = r[0];
        uint32_t length = GetLE32(r + 1);
        bool fits;
        switch (kind) {
        case Journal_KindPatches:
        case Journal_KindWhole:
            fits = length >= 4;
            break;
        case Journal_KindWritten:
            fits = length == Journal_WrittenSize;
            break;
        case Journal_KindFailed:
            fits = length == 4;
            break;
        case Journal_KindEnd:
            fits = length == 0;
            break;
        case Journal_KindVoid:
            fits = true;
            break;
        default:
            return Journal_Damaged(path, "a record of an unknown kind", at);
        }
        if (!fits) {
            return Journal_Damaged(path, "a record of the wrong length", at);
        }
        const uint8_t *body = r + Journal_Head;
        int before = c->Count;
        if (uint64_t(length) + Journal_Frame > left) {
            // Cut off: a tear, unless what is there already contradicts its length.
            if (kind == Journal_KindPatches &&
                Journal_ReadPatches(body, length, left - Journal_Head, c) == Cursor_Bad) {
                Journal_Drop(c, before);
                return Journal_Damaged(path, "patches that do not fit their record", at);
            }
            Journal_Drop(c, before);
            break;
        }
        if (GetLE32(body + length) != Journal_Crc(r, Journal_Head + size_t(length))) {
            if (uint64_t(length) + Journal_Frame == left) {
                break;
            }
            return Journal_Damaged(path, "a record that does not match its checksum", at);
        }
        if (kind == Journal_KindPatches || kind == Journal_KindWhole) {
            int fault = kind == Journal_KindPatches ? Journal_ReadPatches(body, length, length, c)
                                                    : Journal_ReadWhole(body, length, c);
            if (fault != Cursor_Fine) {
                Journal_Drop(c, before);
                return fault == Cursor_NoMemory
                           ? Journal_Fail(path, strerror(ENOMEM))
                           : Journal_Damaged(path, "patches that do not fit their record", at);
            }
            qsort(c->Entries, size_t(c->Count), sizeof *c->Entries, Journal_ByIndex);
            for (int i = 1; i < c->Count; i++) {
                if (c->Entries[i].Index == c->Entries[i - 1].Index) {
                    return Journal_Damaged(path, "a file listed twice", at);
                }
            }
            c->Committed = true;
        } else if (kind == Journal_KindWritten || kind == Journal_KindFailed) {
            uint32_t index = GetLE32(body);
            Journal_Entry *e = index > uint32_t(INT_MAX) ? nullptr : Journal_Find(c, int(index));
            if (e == nullptr) {
                return Journal_Damaged(path, "a mark of a file it does not list", at);
            }
            if (kind == Journal_KindWritten && (body[4] > 1 || body[5 + 40] > 1)) {
                return Journal_Damaged(path, "a mark whose fields do not fit it", at);
            }
            e->Mark = kind;
            e->HasAfter = kind == Journal_KindWritten && body[4] == 1;
            if (e->HasAfter) {
                Journal_ReadId(body + 5, &e->After);
            }
        } else if (kind == Journal_KindEnd) {
            c->Ended = true;
        }
        at += uint64_t(length) + Journal_Frame;
        c->ValidEnd = at;
    }
    return 0;
}

// Reads the journal from the open file. 0, or 1 with a message.
static int Journal_Read(const char *path, FILE *file, Journal_Contents *c) {
    memset(c, 0, sizeof *c);
    Host_FileId id;
    if (Host_IdentifyFile(file, &id) != 0) {
        return Journal_Fail(path, strerror(errno));
    }
    if (id.Size > SIZE_MAX - 1) {
        return Journal_Fail(path, strerror(EFBIG));
    }
    uint8_t *data = static_cast<uint8_t *>(malloc(size_t(id.Size) + 1));
    if (data == nullptr) {
        return Journal_Fail(path, strerror(ENOMEM));
    }
    errno = 0;
    if (fread(data, 1, size_t(id.Size), file) != size_t(id.Size)) {
        free(data);
        return Journal_Fail(path, errno != 0 ? strerror(errno) : "the journal shrank while read");
    }
    c->Size = id.Size;
    int result = 0;
    size_t head = id.Size < Journal_MagicSize ? size_t(id.Size) : size_t(Journal_MagicSize);
    bool two = head == Journal_MagicSize && memcmp(data, Journal_MagicTwo, head) == 0;
    Journal_Version = two ? 2 : 3;
    free(Journal_Unpacked);
    Journal_Unpacked = Patch_NewRecord();
    if (Journal_Unpacked == nullptr) {
        free(data);
        return Journal_Fail(path, strerror(ENOMEM));
    }
    if (two) {
        result = Journal_Parse(path, data, id.Size, c);
    } else if (memcmp(data, Journal_Magic, head) != 0) {
        bool ours = head >= sizeof Journal_MagicName - 1 &&
                    memcmp(data, Journal_MagicName, sizeof Journal_MagicName - 1) == 0;
        result = Journal_Fail(path, ours ? "a journal of another version of harmola-tune"
                                         : "not a harmola-tune journal");
    } else if (head == Journal_MagicSize) {
        result = Journal_Parse(path, data, id.Size, c);
    }
    free(data);
    if (result != 0) {
        Journal_FreeContents(c);
    }
    return result;
}

// What a journal cut short holds, said for --undo ("undone") or --recover ("finished"): 1 with
// the message when nothing from it can be done, 0 when its commit is there (the torn end said).
static int Journal_SayCut(const char *path, const Journal_Contents *c, const char *done) {
    char reason[160];
    const char *what = nullptr;
    if (c->Size < Journal_MagicSize) {
        what = "the journal is empty";
    } else if (!c->Committed && c->ValidEnd < c->Size) {
        what = "the journal ends inside its commit";
    } else if (!c->Committed && !c->Ended) {
        what = "the journal ends before its commit";
    }
    if (what != nullptr) {
        snprintf(reason, sizeof reason, "%s: nothing from it can be %s", what, done);
        return Journal_Fail(path, reason);
    }
    if (c->Committed && c->ValidEnd < c->Size) {
        Journal_Fail(path, "the journal's last record is torn: its commit is read whole");
    }
    return 0;
}

// --- Undo and recovery ---

static const char Journal_NotTheFile[] = "not the file that was written: left alone";

// What the file holds against the entry's patch, opened by its real path for reading ("rb") or
// update ("r+b") without following a link as its last name. The file stays open in *file on
// success (0); otherwise (1) *why says why it is left alone.
static int Journal_Open(const Journal_Entry *e, const char *mode, FILE **file, Patch_State *state,
                        const char **why) {
    int opened;
    *file = Host_OpenRegularFileNoFollow(e->RealPath, mode, &opened);
    if (*file == nullptr) {
        *why = opened == Host_IsLink       ? Journal_NotTheFile
               : opened == Host_NotRegular ? "not a regular file"
                                           : strerror(errno);
        return 1;
    }
    const Patch_Record *patch = Journal_Unpacked;
    Host_FileId now;
    *why = Journal_NotTheFile;
    int result = 1;
    if (!Patch_Unpack(e->Packed, e->PackedSize, Journal_Unpacked)) {
        *why = "its patch does not read"; // cannot be: the reader packed it
    } else if (Host_IdentifyFile(*file, &now) != 0 ||
               Patch_Look(*file, patch, now.Size, state) != 0) {
        *why = strerror(errno);
    } else if (Host_SameInode(&now, e->HasAfter ? &e->After : &patch->File) &&
               state->Tail != Patch_TailOther) {
        result = 0;
        // Without birth times a new file on a freed inode, written whole with the same bytes,
        // is told by its time of last change.
        bool born = now.HasBirth && patch->File.HasBirth;
        if (!born && e->HasAfter && Patch_IsWritten(patch, state) &&
            (now.ModifiedSeconds != e->After.ModifiedSeconds ||
             now.ModifiedNanoseconds != e->After.ModifiedNanoseconds)) {
            result = 1;
        }
    }
    if (result != 0) {
        fclose(*file);
        *file = nullptr;
    }
    return result;
}

static const char *Journal_ApplyReason(int result, int reason) {
    return Patch_Reason(result, reason, Patch_ToJournal);
}

static void Journal_Line(const char *what, const char *name) {
    fputs(what, stdout);
    Journal_PutName(stdout, name);
    fputc('\n', stdout);
}

// Says why the file was left alone. 1.
static int Journal_LeftAlone(const Journal_Entry *e, const char *what, const char *why) {
    fflush(stdout);
    Journal_Say(e->Name, why == Journal_NotTheFile ? "" : what, why);
    return 1;
}

// What to do with a file in the state: nothing (it is as asked), a write, or leave it alone.
enum { Step_None, Step_Write, Step_Refuse };

static int Journal_UndoStep(const Patch_Record *patch, const Patch_State *state) {
    if (state->Bytes == Patch_Old || patch->Count == 0) {
        return state->Tail == Patch_TailNone ? Step_None : Step_Write;
    }
    // Some runs of a patch of bytes alone written: the others are put back too.
    if (state->Bytes == Patch_Mixed && patch->AppendCount == 0 && state->Tail == Patch_TailNone) {
        return Step_Write;
    }
    return Patch_IsWritten(patch, state) ? Step_Write : Step_Refuse;
}

static int Journal_RecoverStep(const Patch_Record *patch, const Patch_State *state) {
    if (Patch_IsWritten(patch, state)) {
        return Step_None;
    }
    // The size bytes count the chunk only once it is all there.
    bool fresh = state->Bytes == Patch_New && patch->Count > 0;
    return state->Bytes == Patch_Other || (fresh && patch->AppendCount > 0) ? Step_Refuse
                                                                            : Step_Write;
}

// Does one file's step of --undo (undo) or --recover: opens it to look, and when it is to be
// written opens it again for update and writes it if it still holds the same. 0 when the file
// is as asked (*wrote says whether this wrote it, *after its identity then), 1 with a message.
static int Journal_Step(const Journal_Entry *e, bool undo, bool *wrote, Host_FileId *after) {
    const char *what = undo ? "not undone: " : "not finished: ";
    FILE *file;
    Patch_State state;
    const char *why;
    *wrote = false;
    if (Journal_Open(e, "rb", &file, &state, &why) != 0) {
        return Journal_LeftAlone(e, what, why);
    }
    const Patch_Record *patch = Journal_Unpacked;
    int step = undo ? Journal_UndoStep(patch, &state) : Journal_RecoverStep(patch, &state);
    bool identified = Host_IdentifyFile(file, after) == 0;
    fclose(file);
    if (step == Step_Refuse) {
        return Journal_LeftAlone(e, what, "its bytes changed since the run");
    }
    if (step == Step_None) {
        if (!identified) {
            memset(after, 0, sizeof *after);
        }
        return 0;
    }
    if (Journal_Open(e, "r+b", &file, &state, &why) != 0) {
        return Journal_LeftAlone(e, what, why);
    }
    int again = undo ? Journal_UndoStep(patch, &state) : Journal_RecoverStep(patch, &state);
    int result = Patch_Changed;
    errno = 0;
    if (again == Step_Write) {
        result = undo ? Patch_TakeOut(file, patch, &state) : Patch_Finish(file, patch, &state);
    }
    int reason = errno;
    if (result == Patch_Done && Host_IdentifyFile(file, after) != 0) {
        memset(after, 0, sizeof *after);
    }
    if (fclose(file) != 0 && result == Patch_Done) {
        reason = errno;
        result = Patch_WriteFailed;
    }
    if (result != Patch_Done) {
        return Journal_LeftAlone(e, what, Journal_ApplyReason(result, reason));
    }
    *wrote = true;
    return 0;
}

// What a whole file holds now against its entry: nothing there, the run's bytes, the bytes of
// before, or something else (or it cannot be looked at: *why says why).
enum { Whole_Missing, Whole_New, Whole_Old, Whole_Other };

static int Journal_LookWhole(const Journal_Entry *e, Host_FileId *now, const char **why) {
    int opened;
    FILE *file = Host_OpenRegularFileNoFollow(e->RealPath, "rb", &opened);
    *why = "its bytes changed since the run";
    if (file == nullptr) {
        if (opened == Host_OpenFailed && errno == ENOENT) {
            return Whole_Missing;
        }
        *why = opened == Host_IsLink       ? Journal_NotTheFile
               : opened == Host_NotRegular ? "not a regular file"
                                           : strerror(errno);
        return Whole_Other;
    }
    int look = Whole_Other;
    uint8_t *bytes = nullptr;
    if (Host_IdentifyFile(file, now) != 0) {
        *why = strerror(errno);
    } else if (now->Size == e->NewSize || (e->HadOld && now->Size == e->OldSize)) {
        bytes = static_cast<uint8_t *>(malloc(size_t(now->Size) + 1));
        if (bytes == nullptr) {
            *why = strerror(ENOMEM);
        } else if (fread(bytes, 1, size_t(now->Size), file) != size_t(now->Size)) {
            *why = ferror(file) ? strerror(errno) : "it shrank while it was read";
        } else if (now->Size == e->NewSize && memcmp(bytes, e->NewBytes, size_t(now->Size)) == 0 &&
                   (!e->HasAfter || Host_SameInode(now, &e->After))) {
            look = Whole_New;
        } else if (e->HadOld && now->Size == e->OldSize &&
                   memcmp(bytes, e->OldBytes, size_t(now->Size)) == 0) {
            look = Whole_Old;
        }
    }
    free(bytes);
    fclose(file);
    return look;
}

// One whole file's step of --undo (the bytes of before put back whole, or the file removed
// when there was none) or --recover (the run's bytes put in whole). As Journal_Step.
static int Journal_StepWhole(const Journal_Entry *e, bool undo, bool *wrote, Host_FileId *after) {
    const char *what = undo ? "not undone: " : "not finished: ";
    const char *why;
    *wrote = false;
    memset(after, 0, sizeof *after);
    int look = Journal_LookWhole(e, after, &why);
    bool before = look == Whole_Old || (look == Whole_Missing && !e->HadOld);
    if ((undo && before) || (!undo && look == Whole_New)) {
        return 0;
    }
    if (!(undo ? look == Whole_New : before)) {
        return Journal_LeftAlone(e, what, look == Whole_Missing ? strerror(ENOENT) : why);
    }
    errno = 0;
    int failed;
    if (undo && !e->HadOld) {
        failed = remove(e->RealPath);
    } else {
        const uint8_t *bytes = undo ? e->OldBytes : e->NewBytes;
        size_t size = size_t(undo ? e->OldSize : e->NewSize);
        failed = Host_ReplaceWholeFile(e->RealPath, bytes, size, nullptr, after);
    }
    if (failed != 0) {
        return Journal_LeftAlone(e, what, errno != 0 ? strerror(errno) : "the write failed");
    }
    *wrote = true;
    return 0;
}

// Opens and reads the journal; the file stays open for the caller. 0, or 1 with a message.
static int Journal_OpenJournal(const char *path, const char *mode, FILE **file,
                               Journal_Contents *c) {
    int opened;
    *file = Host_OpenRegularFile(path, mode, &opened);
    if (*file == nullptr) {
        return Journal_Fail(path,
                            opened == Host_NotRegular ? "not a regular file" : strerror(errno));
    }
    if (Journal_Read(path, *file, c) != 0) {
        fclose(*file);
        *file = nullptr;
        return 1;
    }
    return 0;
}

int Journal_Undo(const char *path) {
    FILE *file;
    Journal_Contents c;
    if (Journal_OpenJournal(path, "rb", &file, &c) != 0) {
        return 1;
    }
    fclose(file);
    int status = Journal_SayCut(path, &c, "undone");
    bool torn = status == 0 && c.ValidEnd < c.Size;
    int files = 0;
    for (int i = 0; status == 0 && i < c.Count; i++) {
        const Journal_Entry *e = &c.Entries[i];
        bool wrote;
        Host_FileId after;
        int step = e->Whole ? Journal_StepWhole(e, true, &wrote, &after)
                            : Journal_Step(e, true, &wrote, &after);
        if (step == 0) {
            Journal_Line(wrote ? "undone " : "already as before ", e->Name);
        } else {
            files = 1;
        }
    }
    fflush(stdout);
    Journal_FreeContents(&c);
    return status | files | (torn ? 1 : 0);
}

int Journal_Recover(const char *path) {
    if (Journal.File != nullptr) {
        return Journal_NotOpen("a journal is open already");
    }
    FILE *file;
    Journal_Contents c;
    if (Journal_OpenJournal(path, "r+b", &file, &c) != 0) {
        return 1;
    }
    if (Journal_SayCut(path, &c, "finished") != 0) {
        fclose(file);
        Journal_FreeContents(&c);
        return 1;
    }
    // The marks go at the end of what reads, over any torn record.
    size_t length = strlen(path);
    Journal.Path = static_cast<char *>(malloc(length + 1));
    Journal.File = file;
    Journal.Indexes = static_cast<int *>(malloc(size_t(c.Count) * sizeof(int) + 1));
    if (Journal.Path == nullptr || Journal.Indexes == nullptr) {
        Journal_Release();
        Journal_FreeContents(&c);
        return Journal_Fail(path, strerror(ENOMEM));
    }
    memcpy(Journal.Path, path, length + 1);
    for (int i = 0; i < c.Count; i++) {
        Journal.Indexes[i] = c.Entries[i].Index;
    }
    Journal.IndexCount = Journal.CommittedCount = c.Count;
    Journal.End = c.ValidEnd;
    Journal.Dirty = c.Size - c.ValidEnd;
    Journal.Committed = true;
    int status = 0;
    for (int i = 0; i < c.Count; i++) {
        const Journal_Entry *e = &c.Entries[i];
        if (e->Mark != 0) {
            continue;
        }
        bool wrote;
        Host_FileId after;
        int step = e->Whole ? Journal_StepWhole(e, false, &wrote, &after)
                            : Journal_Step(e, false, &wrote, &after);
        if (step != 0) {
            status = 1;
            continue;
        }
        Journal_Line(wrote ? "finished " : "already finished ", e->Name);
        status |= Journal_MarkWritten(e->Index, &after);
    }
    // A torn end that no mark covered is covered now, so that the journal reads whole.
    if (Journal_Cover() != 0) {
        status = Journal_Fail(path, strerror(errno));
    }
    fflush(stdout);
    if (fclose(Journal.File) != 0 && status == 0) {
        status = Journal_Fail(path, strerror(errno));
    }
    Journal.File = nullptr;
    Journal_Release();
    Journal_FreeContents(&c);
    return status;
}
