// harmola-tune's journal file: the patches of a run and a mark for each file written, appended
// a record at a time, and the undo and recovery that read it back.
#include "app/tune_journal.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "instrument/bytes.h"

// The first bytes of every journal: what it is and the version of its records.
static const char Journal_Magic[] = "HARMOLA-TUNE JOURNAL 1\n";
static const char Journal_MagicName[] = "HARMOLA-TUNE JOURNAL ";
enum { Journal_MagicSize = sizeof Journal_Magic - 1 };

// A record: kind (1 byte), body length (LE32), body, CRC-32 of kind, length and body (LE32).
// Each is one write at the end, so a crash can tear only the last one, which then ends at the
// end of the file. Numbers are little-endian; a file identity is device, inode, size, seconds
// and nanoseconds of its last change, 8 bytes each.
enum {
    Journal_KindPatches = 'P',  // count, then a patch each: index, name length, name, identity at
                                // load, any time, byte count, byte count x (offset LE32, old, new)
    Journal_KindRewrites = 'R', // count, then a rewrite each: the same head with an edit count,
                                // then per edit offset LE32, old count, old bytes, new count, new
                                // bytes; it belongs to the patches record right behind it and
                                // counts only with it
    Journal_KindWritten = 'W',  // index, whether an identity follows, the identity after the write
    Journal_KindFailed = 'F',   // index
    Journal_KindEnd = 'E',      // the run ended
    Journal_KindVoid = 'V',     // covers what a failed or torn write may have left
};
enum {
    Journal_Head = 5,
    Journal_Frame = 9, // head and checksum
    Journal_IdSize = 40,
    Journal_MaxName = 65535,
    Journal_WrittenSize = 4 + 1 + Journal_IdSize,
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
    Journal_Buffer PendingRewrites; // and rewrites
    uint32_t PendingRewriteCount;
    int *Rewrites; // the indexes of the committed rewrites, whose copies a good end removes
    int RewriteCount;
    int *Indexes; // of the committed files in ascending order, then of those added since
    int IndexCount, IndexCapacity, CommittedCount;
};
static Journal_Writer Journal;

static int Journal_CompareInts(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

static bool Journal_IsCommitted(int index) {
    return bsearch(&index, Journal.Indexes, size_t(Journal.CommittedCount), sizeof index,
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

// The record at the end, behind a void record over anything a failed write left there, so that
// no stray bytes ever come between two records.
static int Journal_Append(const Journal_Buffer *record) {
    if (Journal.Dirty > 0) {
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
        if (result != 0) {
            return result;
        }
    }
    return Journal_Write(record);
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
    free(Journal.Rewrites);
    Journal_Free(&Journal.Pending);
    Journal_Free(&Journal.PendingRewrites);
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

// Room for one more index, and the head of an entry in `b`. 0, or 1 with a message.
static int Journal_AddHead(Journal_Buffer *b, int index, const char *fileName,
                           const Host_FileId *file, bool anyTime, int count, int maxCount,
                           uint32_t pending) {
    size_t length = strlen(fileName);
    if (index < 0 || count < 0 || count > maxCount || pending == UINT32_MAX) {
        return Journal_Fail(fileName, "not journalled: a patch out of bounds");
    }
    if (length > Journal_MaxName) {
        return Journal_Fail(fileName, "not journalled: the name is too long");
    }
    if (Journal.IndexCount == Journal.IndexCapacity) {
        int more = Journal.IndexCapacity == 0 ? 256 : Journal.IndexCapacity * 2;
        void *grown = Journal.IndexCapacity < INT_MAX / 2
                          ? realloc(Journal.Indexes, size_t(more) * sizeof(int))
                          : nullptr;
        if (grown == nullptr) {
            return Journal_Fail(Journal.Path, strerror(ENOMEM));
        }
        Journal.Indexes = static_cast<int *>(grown);
        Journal.IndexCapacity = more;
    }
    Journal_Put32(b, uint32_t(index));
    Journal_Put32(b, uint32_t(length));
    Journal_PutBytes(b, fileName, length);
    Journal_PutId(b, file);
    Journal_Put8(b, anyTime ? 1 : 0);
    Journal_Put8(b, uint8_t(count));
    return 0;
}

// Counts in the entry whose bytes were put in `b`. 0, or 1 when memory ran out.
static int Journal_Added(const Journal_Buffer *b, int index, uint32_t *pending) {
    if (b->Failed) {
        return Journal_Fail(Journal.Path, strerror(ENOMEM));
    }
    Journal.Indexes[Journal.IndexCount++] = index;
    ++*pending;
    return 0;
}

int Journal_AddPatch(int index, const char *fileName, const Patch_Record *patch) {
    if (Journal.File == nullptr) {
        return Journal_NotOpen("no journal is open");
    }
    Journal_Buffer *b = &Journal.Pending;
    if (Journal_AddHead(b, index, fileName, &patch->File, patch->AnyTime, patch->Count,
                        Patch_MaxBytes, Journal.PendingCount) != 0) {
        return 1;
    }
    for (int i = 0; i < patch->Count; i++) {
        Journal_Put32(b, patch->Offset[i]);
        Journal_Put8(b, patch->Old[i]);
        Journal_Put8(b, patch->New[i]);
    }
    return Journal_Added(b, index, &Journal.PendingCount);
}

int Journal_AddRewrite(int index, const char *fileName, const Patch_Rewrite *rewrite) {
    if (Journal.File == nullptr) {
        return Journal_NotOpen("no journal is open");
    }
    for (int i = 0; i < rewrite->Count && i < Patch_MaxEdits; i++) {
        const Patch_Edit *e = &rewrite->Edits[i];
        if (e->OldCount < 0 || e->OldCount > Patch_MaxEditBytes || e->NewCount < 0 ||
            e->NewCount > Patch_MaxEditBytes) {
            return Journal_Fail(fileName, "not journalled: an edit out of bounds");
        }
    }
    Journal_Buffer *b = &Journal.PendingRewrites;
    if (Journal_AddHead(b, index, fileName, &rewrite->File, rewrite->AnyTime, rewrite->Count,
                        Patch_MaxEdits, Journal.PendingRewriteCount) != 0) {
        return 1;
    }
    for (int i = 0; i < rewrite->Count; i++) {
        const Patch_Edit *e = &rewrite->Edits[i];
        Journal_Put32(b, e->At);
        Journal_Put8(b, uint8_t(e->OldCount));
        Journal_PutBytes(b, e->Old, size_t(e->OldCount));
        Journal_Put8(b, uint8_t(e->NewCount));
        Journal_PutBytes(b, e->New, size_t(e->NewCount));
    }
    void *grown = realloc(Journal.Rewrites, size_t(Journal.RewriteCount + 1) * sizeof(int));
    if (grown == nullptr) {
        return Journal_Fail(Journal.Path, strerror(ENOMEM));
    }
    Journal.Rewrites = static_cast<int *>(grown);
    Journal.Rewrites[Journal.RewriteCount++] = index;
    return Journal_Added(b, index, &Journal.PendingRewriteCount);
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
            Journal_Free(&Journal.PendingRewrites);
            Journal.PendingCount = Journal.PendingRewriteCount = 0;
            return Journal_Fail(Journal.Path, reason);
        }
    }
    // All the patches in one record: a commit that a crash tore is no commit at all. The
    // rewrites go just before it, and count only once it is there.
    Journal_Buffer record = {};
    int result = 0;
    if (Journal.PendingRewriteCount > 0) {
        size_t start = Journal_Begin(&record, Journal_KindRewrites);
        Journal_Put32(&record, Journal.PendingRewriteCount);
        Journal_PutBytes(&record, Journal.PendingRewrites.Bytes, Journal.PendingRewrites.Size);
        record.Failed = record.Failed || Journal.PendingRewrites.Failed;
        Journal_Finish(&record, start);
        result = Journal_AppendOrSay(&record);
        Journal_Free(&record);
    }
    if (result == 0) {
        size_t start = Journal_Begin(&record, Journal_KindPatches);
        Journal_Put32(&record, Journal.PendingCount);
        Journal_PutBytes(&record, Journal.Pending.Bytes, Journal.Pending.Size);
        record.Failed = record.Failed || Journal.Pending.Failed;
        Journal_Finish(&record, start);
        result = Journal_AppendOrSay(&record);
        Journal_Free(&record);
    }
    Journal_Free(&Journal.Pending);
    Journal_Free(&Journal.PendingRewrites);
    Journal.PendingCount = Journal.PendingRewriteCount = 0;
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

static char Journal_CopyName[4200];

static const char *Journal_CopyOf(const char *journal, int index) {
    int n = snprintf(Journal_CopyName, sizeof Journal_CopyName, "%s.%d.orig", journal, index);
    return n >= 0 && size_t(n) < sizeof Journal_CopyName ? Journal_CopyName : nullptr;
}

const char *Journal_KeptCopy(int index) {
    return Journal.Path != nullptr ? Journal_CopyOf(Journal.Path, index) : nullptr;
}

// Removes the kept original of a rewritten file, once nothing needs it.
static void Journal_DropCopy(const char *journal, int index) {
    const char *copy = Journal_CopyOf(journal, index);
    Host_FileId id;
    if (copy != nullptr && Host_PathKind(copy, &id) == Host_KindRegular) {
        remove(copy);
    }
}

int Journal_Close(bool endedWell) {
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
    if (result == 0 && endedWell) {
        for (int i = 0; i < Journal.RewriteCount; i++) {
            Journal_DropCopy(Journal.Path, Journal.Rewrites[i]);
        }
    }
    Journal_Release();
    return result;
}

// --- Reading a journal back ---

struct Journal_Entry {
    int Index;
    char *Name;
    bool IsRewrite; // Rewrite, not Patch
    Patch_Record Patch;
    Patch_Rewrite Rewrite;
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
};

static void Journal_FreeContents(Journal_Contents *c) {
    for (int i = 0; i < c->Count; i++) {
        free(c->Entries[i].Name);
    }
    free(c->Entries);
    memset(c, 0, sizeof *c);
}

static void Journal_ReadId(const uint8_t *p, Host_FileId *id) {
    id->Device = Journal_Get64(p);
    id->Inode = Journal_Get64(p + 8);
    id->Size = Journal_Get64(p + 16);
    id->ModifiedSeconds = int64_t(Journal_Get64(p + 24));
    id->ModifiedNanoseconds = int64_t(Journal_Get64(p + 32));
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

// The head of an entry (index, name, identity at load, any time, a count of at most
// `maxCount`), read into a new entry at the end of the contents, which the caller counts in
// once the rest holds (or frees the name of). Null on a fault.
static Journal_Entry *Journal_ReadHead(Journal_Cursor *r, Journal_Contents *c, int maxCount,
                                       Host_FileId *file, bool *anyTime, int *count) {
    const uint8_t *p = Journal_Take(r, 8);
    uint32_t index = p != nullptr ? GetLE32(p) : 0;
    uint32_t nameLength = p != nullptr ? GetLE32(p + 4) : 0;
    if (index > uint32_t(INT_MAX) || nameLength > Journal_MaxName) {
        r->Fault = Cursor_Bad;
    }
    const uint8_t *name = Journal_Take(r, nameLength);
    if (name != nullptr && memchr(name, 0, nameLength) != nullptr) {
        r->Fault = Cursor_Bad;
    }
    const uint8_t *id = Journal_Take(r, Journal_IdSize + 2);
    if (id != nullptr && (id[Journal_IdSize] > 1 || id[Journal_IdSize + 1] > maxCount)) {
        r->Fault = Cursor_Bad;
    }
    if (id == nullptr || r->Fault != Cursor_Fine) {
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
    e->Index = int(index);
    e->Name = static_cast<char *>(malloc(size_t(nameLength) + 1));
    if (e->Name == nullptr) {
        r->Fault = Cursor_NoMemory;
        return nullptr;
    }
    memcpy(e->Name, name, nameLength);
    e->Name[nameLength] = 0;
    Journal_ReadId(id, file);
    *anyTime = id[Journal_IdSize] != 0;
    *count = id[Journal_IdSize + 1];
    return e;
}

static void Journal_DropHead(Journal_Entry *e) {
    free(e->Name);
    e->Name = nullptr;
}

// One patch of a patches record into a new entry at the end of the contents.
static void Journal_ReadPatch(Journal_Cursor *r, Journal_Contents *c) {
    Host_FileId file;
    bool anyTime;
    int count;
    Journal_Entry *e = Journal_ReadHead(r, c, Patch_MaxBytes, &file, &anyTime, &count);
    const uint8_t *bytes = e != nullptr ? Journal_Take(r, uint64_t(count) * 6) : nullptr;
    if (bytes == nullptr) {
        if (e != nullptr) {
            Journal_DropHead(e);
        }
        return;
    }
    e->Patch.File = file;
    e->Patch.AnyTime = anyTime;
    e->Patch.Count = count;
    for (int i = 0; i < count; i++) {
        e->Patch.Offset[i] = GetLE32(bytes + 6 * i);
        e->Patch.Old[i] = bytes[6 * i + 4];
        e->Patch.New[i] = bytes[6 * i + 5];
        if (i > 0 && e->Patch.Offset[i] <= e->Patch.Offset[i - 1]) {
            r->Fault = Cursor_Bad;
            Journal_DropHead(e);
            return;
        }
    }
    c->Count++;
}

// One rewrite of a patches record: the head, then each edit's offset (LE32), old count, old
// bytes, new count, new bytes.
static void Journal_ReadRewrite(Journal_Cursor *r, Journal_Contents *c) {
    Host_FileId file;
    bool anyTime;
    int count;
    Journal_Entry *e = Journal_ReadHead(r, c, Patch_MaxEdits, &file, &anyTime, &count);
    if (e == nullptr) {
        return;
    }
    e->IsRewrite = true;
    e->Rewrite.File = file;
    e->Rewrite.AnyTime = anyTime;
    e->Rewrite.Count = count;
    for (int i = 0; i < count && r->Fault == Cursor_Fine; i++) {
        Patch_Edit *edit = &e->Rewrite.Edits[i];
        const uint8_t *p = Journal_Take(r, 5);
        const uint8_t *old =
            p != nullptr && p[4] <= Patch_MaxEditBytes ? Journal_Take(r, p[4]) : nullptr;
        const uint8_t *n = old != nullptr ? Journal_Take(r, 1) : nullptr;
        const uint8_t *fresh =
            n != nullptr && n[0] <= Patch_MaxEditBytes ? Journal_Take(r, n[0]) : nullptr;
        if (fresh == nullptr) {
            if (r->Fault == Cursor_Fine) {
                r->Fault = Cursor_Bad;
            }
            break;
        }
        edit->At = GetLE32(p);
        edit->OldCount = p[4];
        memcpy(edit->Old, old, p[4]);
        edit->NewCount = n[0];
        memcpy(edit->New, fresh, n[0]);
        if (i > 0 &&
            edit->At < e->Rewrite.Edits[i - 1].At + uint32_t(e->Rewrite.Edits[i - 1].OldCount)) {
            r->Fault = Cursor_Bad;
        }
    }
    if (r->Fault != Cursor_Fine) {
        Journal_DropHead(e);
        return;
    }
    c->Count++;
}

// The entries of a patches or rewrites record, of which `have` bytes of the body are in the
// file.
static int Journal_ReadPatches(uint8_t kind, const uint8_t *body, uint32_t length, uint64_t have,
                               Journal_Contents *c) {
    Journal_Cursor r = {body, 0, have < length ? have : length, length, Cursor_Fine};
    const uint8_t *p = Journal_Take(&r, 4);
    uint32_t count = p != nullptr ? GetLE32(p) : 0;
    for (uint32_t i = 0; i < count && r.Fault == Cursor_Fine; i++) {
        if (kind == Journal_KindRewrites) {
            Journal_ReadRewrite(&r, c);
        } else {
            Journal_ReadPatch(&r, c);
        }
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
        free(c->Entries[--c->Count].Name);
    }
}

// The records after the magic line. The last record, when the end of the file cuts it off or
// its checksum fails, or bytes never written (zeros) at the end, are what a crash tore, and are
// ignored; anything else that does not read is damage. 0, or 1 with a message.
static int Journal_Parse(const char *path, const uint8_t *data, uint64_t size,
                         Journal_Contents *c) {
    uint64_t at = Journal_MagicSize;
    c->ValidEnd = at;
    int rewrites = -1; // where the entries of rewrites records not yet followed by patches begin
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
        case Journal_KindRewrites:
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
            if ((kind == Journal_KindPatches || kind == Journal_KindRewrites) &&
                Journal_ReadPatches(kind, body, length, left - Journal_Head, c) == Cursor_Bad) {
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
        if (kind != Journal_KindPatches && kind != Journal_KindRewrites && rewrites >= 0) {
            Journal_Drop(c, rewrites); // rewrites of a commit that did not happen
            rewrites = -1;
        }
        if (kind == Journal_KindPatches || kind == Journal_KindRewrites) {
            int fault = Journal_ReadPatches(kind, body, length, length, c);
            if (fault != Cursor_Fine) {
                Journal_Drop(c, before);
                return fault == Cursor_NoMemory
                           ? Journal_Fail(path, strerror(ENOMEM))
                           : Journal_Damaged(path, "patches that do not fit their record", at);
            }
            if (kind == Journal_KindRewrites) {
                rewrites = rewrites >= 0 ? rewrites : before;
                at += uint64_t(length) + Journal_Frame;
                c->ValidEnd = at;
                continue;
            }
            rewrites = -1;
            qsort(c->Entries, size_t(c->Count), sizeof *c->Entries, Journal_ByIndex);
            for (int i = 1; i < c->Count; i++) {
                if (c->Entries[i].Index == c->Entries[i - 1].Index) {
                    return Journal_Damaged(path, "a file listed twice", at);
                }
            }
        } else if (kind == Journal_KindWritten || kind == Journal_KindFailed) {
            uint32_t index = GetLE32(body);
            Journal_Entry *e = index > uint32_t(INT_MAX) ? nullptr : Journal_Find(c, int(index));
            if (e == nullptr) {
                return Journal_Damaged(path, "a mark of a file it does not list", at);
            }
            if (kind == Journal_KindWritten && body[4] > 1) {
                return Journal_Damaged(path, "a mark whose fields do not fit it", at);
            }
            e->Mark = kind;
            e->HasAfter = kind == Journal_KindWritten && body[4] == 1;
            if (e->HasAfter) {
                Journal_ReadId(body + 5, &e->After);
            }
        }
        at += uint64_t(length) + Journal_Frame;
        c->ValidEnd = at;
    }
    if (rewrites >= 0) {
        Journal_Drop(c, rewrites);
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
    // A journal cut inside its magic line was torn as it was made, before any file was touched.
    size_t head = id.Size < Journal_MagicSize ? size_t(id.Size) : size_t(Journal_MagicSize);
    if (memcmp(data, Journal_Magic, head) != 0) {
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

// --- Undo and recovery ---

enum { Look_Refused, Look_Old, Look_New, Look_Either, Look_Other };

// What the file holds at the patch's offsets, when it is still the file (device, inode and
// size) of the identity. *why says why it was refused; *now is its identity.
static int Journal_Look(const char *name, const Host_FileId *id, const Patch_Record *patch,
                        uint8_t *bytes, Host_FileId *now, const char **why) {
    int opened;
    FILE *file = Host_OpenRegularFile(name, "rb", &opened);
    if (file == nullptr) {
        *why = opened == Host_NotRegular ? "not a regular file" : strerror(errno);
        return Look_Refused;
    }
    if (Host_IdentifyFile(file, now) != 0) {
        *why = strerror(errno);
        fclose(file);
        return Look_Refused;
    }
    if (now->Device != id->Device || now->Inode != id->Inode || now->Size != id->Size) {
        *why = "it is no longer the file that was patched";
        fclose(file);
        return Look_Refused;
    }
    bool old = true, fresh = true, either = true;
    for (int i = 0; i < patch->Count; i++) {
        int byte = fseek(file, long(patch->Offset[i]), SEEK_SET) == 0 ? fgetc(file) : EOF;
        if (byte == EOF) {
            *why = ferror(file) ? strerror(errno) : "it is no longer the file that was patched";
            fclose(file);
            return Look_Refused;
        }
        bytes[i] = uint8_t(byte);
        old = old && bytes[i] == patch->Old[i];
        fresh = fresh && bytes[i] == patch->New[i];
        either = either && (bytes[i] == patch->Old[i] || bytes[i] == patch->New[i]);
    }
    fclose(file);
    *why = "its bytes changed since the run";
    return old ? Look_Old : fresh ? Look_New : either ? Look_Either : Look_Other;
}

// What the file holds against a rewrite: Look_Old while it is still the file that was read,
// Look_New when it is the file the rewrite made (*back, set then, turns it back), Look_Other or
// Look_Refused (*why says why) otherwise. *now is its identity.
static int Journal_LookRewrite(const Journal_Entry *e, Patch_Rewrite *back, Host_FileId *now,
                               const char **why) {
    int opened;
    FILE *file = Host_OpenRegularFile(e->Name, "rb", &opened);
    if (file == nullptr) {
        *why = opened == Host_NotRegular ? "not a regular file" : strerror(errno);
        return Look_Refused;
    }
    if (Host_IdentifyFile(file, now) != 0) {
        *why = strerror(errno);
        fclose(file);
        return Look_Refused;
    }
    const Patch_Rewrite *forward = &e->Rewrite;
    const Host_FileId *was = &forward->File;
    int64_t grown = 0;
    for (int i = 0; i < forward->Count; i++) {
        grown += forward->Edits[i].NewCount - forward->Edits[i].OldCount;
    }
    int look = Look_Other;
    *why = "it is no longer the file that was rewritten";
    // An undone rewrite is a new file again: as before is told by its size and bytes alone.
    if (now->Size == was->Size && Patch_HoldsOld(file, forward)) {
        look = Look_Old;
    } else if (now->Size == uint64_t(int64_t(was->Size) + grown) &&
               (!e->HasAfter || (now->Device == e->After.Device && now->Inode == e->After.Inode))) {
        Patch_InvertRewrite(forward, now, back);
        look = Patch_HoldsOld(file, back) ? Look_New : Look_Other;
        *why = "its bytes changed since the run";
    }
    fclose(file);
    return look;
}

static const char *Journal_ApplyReason(int result, int reason) {
    switch (result) {
    case Patch_Changed:
        return "it changed while it was being written";
    case Patch_TooLarge:
        return "too large";
    case Patch_OpenFailed:
        return reason != 0 ? strerror(reason) : "not a regular file";
    default:
        return reason != 0 ? strerror(reason) : "the write failed";
    }
}

static void Journal_Line(const char *what, const char *name) {
    fputs(what, stdout);
    Journal_PutName(stdout, name);
    fputc('\n', stdout);
}

// Opens and reads the journal; the file stays open for the caller. 0, or 1 with a message.
static int Journal_Open(const char *path, const char *mode, FILE **file, Journal_Contents *c) {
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

// Undoes one rewrite by the inverse rewrite; the original kept beside the journal, if any, is
// no longer needed afterwards. 0, or 1 with a message.
static int Journal_UndoRewrite(const char *journal, const Journal_Entry *e) {
    Patch_Rewrite back;
    Host_FileId now;
    const char *why;
    int look = Journal_LookRewrite(e, &back, &now, &why);
    if (look == Look_Old) {
        Journal_Line("already as before ", e->Name);
        Journal_DropCopy(journal, e->Index);
        return 0;
    }
    if (look == Look_New) {
        int reason;
        int result = Patch_ApplyRewrite(e->Name, &back, nullptr, nullptr, &reason);
        if (result == Patch_Done) {
            Journal_Line("undone ", e->Name);
            Journal_DropCopy(journal, e->Index);
            return 0;
        }
        why = Journal_ApplyReason(result, reason);
    }
    fflush(stdout);
    Journal_Say(e->Name, "not undone: ", why);
    return 1;
}

// Finishes one rewrite of an interrupted run, keeping the original beside the journal until the
// file is marked. 0, or 1 with a message.
static int Journal_RecoverRewrite(const char *journal, const Journal_Entry *e) {
    Patch_Rewrite back;
    Host_FileId now;
    const char *why;
    int look = Journal_LookRewrite(e, &back, &now, &why);
    int status = 0;
    if (look == Look_New) {
        Journal_Line("already finished ", e->Name);
        status = Journal_MarkWritten(e->Index, &now);
        Host_RemoveLeftovers(e->Name);
    } else if (look == Look_Old) {
        Patch_Rewrite rest = e->Rewrite;
        rest.AnyTime = true;
        Journal_DropCopy(journal, e->Index); // of the same bytes, from the run that stopped
        int reason;
        Host_FileId after;
        int result =
            Patch_ApplyRewrite(e->Name, &rest, Journal_CopyOf(journal, e->Index), &after, &reason);
        if (result != Patch_Done) {
            fflush(stdout);
            Journal_Say(e->Name, "not finished: ", Journal_ApplyReason(result, reason));
            return 1;
        }
        Journal_Line("finished ", e->Name);
        status = Journal_MarkWritten(e->Index, &after);
        Host_RemoveLeftovers(e->Name); // of the rewrite that was killed
    } else {
        fflush(stdout);
        Journal_Say(e->Name, "not finished: ", why);
        return 1;
    }
    if (status == 0) {
        Journal_DropCopy(journal, e->Index);
    }
    return status;
}

int Journal_Undo(const char *path) {
    FILE *file;
    Journal_Contents c;
    if (Journal_Open(path, "rb", &file, &c) != 0) {
        return 1;
    }
    fclose(file);
    int status = 0;
    for (int i = 0; i < c.Count; i++) {
        const Journal_Entry *e = &c.Entries[i];
        if (e->IsRewrite) {
            status |= Journal_UndoRewrite(path, e);
            continue;
        }
        const Host_FileId *id = e->HasAfter ? &e->After : &e->Patch.File;
        uint8_t bytes[Patch_MaxBytes];
        Host_FileId now;
        const char *why;
        int look = Journal_Look(e->Name, id, &e->Patch, bytes, &now, &why);
        if (look == Look_Old) {
            Journal_Line("already as before ", e->Name);
            continue;
        }
        if (look == Look_New) {
            Patch_Record back = e->Patch;
            back.File = *id;
            back.AnyTime = true;
            memcpy(back.Old, e->Patch.New, sizeof back.Old);
            memcpy(back.New, e->Patch.Old, sizeof back.New);
            int reason;
            int result = Patch_Apply(e->Name, &back, nullptr, &reason);
            if (result == Patch_Done) {
                Journal_Line("undone ", e->Name);
                continue;
            }
            why = Journal_ApplyReason(result, reason);
        }
        fflush(stdout);
        Journal_Say(e->Name, "not undone: ", why);
        status = 1;
    }
    fflush(stdout);
    Journal_FreeContents(&c);
    return status;
}

int Journal_Recover(const char *path) {
    if (Journal.File != nullptr) {
        return Journal_NotOpen("a journal is open already");
    }
    FILE *file;
    Journal_Contents c;
    if (Journal_Open(path, "r+b", &file, &c) != 0) {
        return 1;
    }
    // The marks go at the end of what reads, over any torn record.
    size_t length = strlen(path);
    Journal.Path = static_cast<char *>(malloc(length + 1));
    if (Journal.Path == nullptr) {
        fclose(file);
        Journal_FreeContents(&c);
        return Journal_Fail(path, strerror(ENOMEM));
    }
    memcpy(Journal.Path, path, length + 1);
    Journal.File = file;
    Journal.Indexes = static_cast<int *>(malloc(size_t(c.Count) * sizeof(int) + 1));
    if (Journal.Indexes == nullptr) {
        Journal_Release();
        Journal_FreeContents(&c);
        return Journal_Fail(path, strerror(ENOMEM));
    }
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
        if (e->IsRewrite) {
            status |= Journal_RecoverRewrite(path, e);
            continue;
        }
        uint8_t bytes[Patch_MaxBytes];
        Host_FileId now;
        const char *why;
        int look = Journal_Look(e->Name, &e->Patch.File, &e->Patch, bytes, &now, &why);
        if (look == Look_New) {
            Journal_Line("already finished ", e->Name);
            status |= Journal_MarkWritten(e->Index, &now);
            continue;
        }
        if (look == Look_Old || look == Look_Either) {
            Patch_Record rest = e->Patch;
            rest.AnyTime = true;
            memcpy(rest.Old, bytes, sizeof rest.Old);
            int reason;
            Host_FileId after;
            int result = Patch_Apply(e->Name, &rest, &after, &reason);
            if (result == Patch_Done) {
                Journal_Line("finished ", e->Name);
                status |= Journal_MarkWritten(e->Index, &after);
                continue;
            }
            why = Journal_ApplyReason(result, reason);
        }
        fflush(stdout);
        Journal_Say(e->Name, "not finished: ", why);
        status = 1;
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
