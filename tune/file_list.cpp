// harmola-tune's list of files: those given, and the WAV, AIFF and XI files of the folders given.
#include "tune/file_list.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/instrument.h"
#include "platform/dos.h"
#include "platform/host_files.h"

enum { Files_MaxDepth = 64 };

static struct {
    char **items;
    size_t *relative; // where the path below the argument it was found under starts
    uint64_t *sizes;  // as the listing found them: 0 for what is not a regular file
    int *sameAs;      // the first entry of the same file (by device and inode), or -1
    int count, capacity;
} Files;

// The entries by identity: an open-addressed table of entry index + 1 (0 for a free slot),
// its size a power of two kept at least twice the entries', so a library is looked up in one
// pass however many files it has.
static struct {
    int *slots;
    Host_FileId *ids; // per entry, as its listing found it
    size_t size;
} Files_Seen;

static size_t Files_Hash(const Host_FileId *id, size_t size) {
    uint64_t h = (id->Inode * 0x9E3779B97F4A7C15u) ^ (id->Device * 0xC2B2AE3D27D4EB4Fu);
    return size_t(h ^ (h >> 29)) & (size - 1);
}

// The slot of the entry with that identity, or the free slot where it would go.
static size_t Files_SlotOf(const Host_FileId *id) {
    size_t at = Files_Hash(id, Files_Seen.size);
    for (; Files_Seen.slots[at] != 0; at = (at + 1) & (Files_Seen.size - 1)) {
        const Host_FileId *held = &Files_Seen.ids[Files_Seen.slots[at] - 1];
        if (held->Device == id->Device && held->Inode == id->Inode) {
            break;
        }
    }
    return at;
}

// Makes room for one more entry in the table; false when out of memory.
static bool Files_GrowSeen() {
    if (size_t(Files.count + 1) * 2 <= Files_Seen.size) {
        return true;
    }
    size_t grown = Files_Seen.size == 0 ? 128 : Files_Seen.size * 2;
    int *slots = static_cast<int *>(calloc(grown, sizeof(int)));
    if (slots == nullptr) {
        return false;
    }
    free(Files_Seen.slots);
    Files_Seen.slots = slots;
    Files_Seen.size = grown;
    for (int i = 0; i < Files.count; i++) {
        if (Files.sameAs[i] < 0) {
            Files_Seen.slots[Files_SlotOf(&Files_Seen.ids[i])] = i + 1;
        }
    }
    return true;
}

static bool Files_Add(const char *path, size_t relative, const Host_FileId *id, int kind) {
    if (Files.count == Files.capacity) {
        int grown = Files.capacity == 0 ? 64 : Files.capacity * 2;
        char **bigger = static_cast<char **>(realloc(Files.items, sizeof(char *) * size_t(grown)));
        if (bigger == nullptr) {
            return false;
        }
        Files.items = bigger;
        size_t *starts =
            static_cast<size_t *>(realloc(Files.relative, sizeof(size_t) * size_t(grown)));
        if (starts == nullptr) {
            return false;
        }
        Files.relative = starts;
        uint64_t *sizes =
            static_cast<uint64_t *>(realloc(Files.sizes, sizeof(uint64_t) * size_t(grown)));
        if (sizes == nullptr) {
            return false;
        }
        Files.sizes = sizes;
        int *same = static_cast<int *>(realloc(Files.sameAs, sizeof(int) * size_t(grown)));
        if (same == nullptr) {
            return false;
        }
        Files.sameAs = same;
        Host_FileId *ids = static_cast<Host_FileId *>(
            realloc(Files_Seen.ids, sizeof(Host_FileId) * size_t(grown)));
        if (ids == nullptr) {
            return false;
        }
        Files_Seen.ids = ids;
        Files.capacity = grown;
    }
    if (!Files_GrowSeen()) {
        return false;
    }
    char *copy = static_cast<char *>(malloc(strlen(path) + 1));
    if (copy == nullptr) {
        return false;
    }
    strcpy(copy, path);
    Files.relative[Files.count] = relative;
    Files.sizes[Files.count] = kind == Host_KindRegular ? id->Size : 0;
    Files_Seen.ids[Files.count] = *id;
    size_t slot = Files_SlotOf(id);
    Files.sameAs[Files.count] = Files_Seen.slots[slot] - 1;
    if (Files_Seen.slots[slot] == 0) {
        Files_Seen.slots[slot] = Files.count + 1;
    }
    Files.items[Files.count++] = copy;
    return true;
}

// A file given by itself is found under its own folder: its name is what is below.
static size_t Files_BaseAt(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? size_t(slash - path) + 1 : 0;
}

// The folders searched so far, by device and inode, so that a link back is not followed.
static struct {
    Host_FileId *items;
    int count, capacity;
} Folders;

// 1 when the folder was searched before, 0 when it is new (and now remembered), -1 out of memory.
static int Files_SeenFolder(const Host_FileId *id) {
    for (int i = 0; i < Folders.count; i++) {
        if (Folders.items[i].Device == id->Device && Folders.items[i].Inode == id->Inode) {
            return 1;
        }
    }
    if (Folders.count == Folders.capacity) {
        int grown = Folders.capacity == 0 ? 64 : Folders.capacity * 2;
        Host_FileId *bigger =
            static_cast<Host_FileId *>(realloc(Folders.items, sizeof(Host_FileId) * size_t(grown)));
        if (bigger == nullptr) {
            return -1;
        }
        Folders.items = bigger;
        Folders.capacity = grown;
    }
    Folders.items[Folders.count++] = *id;
    return 0;
}

// The macOS "._" files left out of the folders searched, told once in Files_Notes.
static int Files_ForkCount;

void Files_Notes() {
    if (Files_ForkCount > 0) {
        fprintf(stderr,
                "harmola-tune: %d macOS ._ file%s skipped (the Finder's own data, not samples)\n",
                Files_ForkCount, Files_ForkCount == 1 ? "" : "s");
    }
}

static void Files_Failed(const char *path, int reason) {
    fprintf(stderr, "harmola-tune: %s: %s\n", path, strerror(reason));
}

// A folder's entries by name, and what each names.
struct Files_Listing {
    char **names;
    int *kinds;
    Host_FileId *ids;
    int *reasons;
    int count, capacity;
};

static bool Files_ListName(Files_Listing *l, const char *name) {
    if (l->count == l->capacity) {
        int grown = l->capacity == 0 ? 64 : l->capacity * 2;
        char **bigger = static_cast<char **>(realloc(l->names, sizeof(char *) * size_t(grown)));
        if (bigger == nullptr) {
            return false;
        }
        l->names = bigger;
        l->capacity = grown;
    }
    char *copy = static_cast<char *>(malloc(strlen(name) + 1));
    if (copy == nullptr) {
        return false;
    }
    strcpy(copy, name);
    l->names[l->count++] = copy;
    return true;
}

// What each listed name names; false when out of memory.
static bool Files_LookUpListing(Files_Listing *l, const char *folder) {
    size_t n = size_t(l->count) + 1;
    l->kinds = static_cast<int *>(malloc(sizeof(int) * n));
    l->ids = static_cast<Host_FileId *>(malloc(sizeof(Host_FileId) * n));
    l->reasons = static_cast<int *>(malloc(sizeof(int) * n));
    if (l->kinds == nullptr || l->ids == nullptr || l->reasons == nullptr) {
        return false;
    }
    Host_PathKinds(folder, l->names, l->count, l->kinds, l->ids, l->reasons);
    return true;
}

static void Files_FreeListing(Files_Listing *l) {
    for (int i = 0; i < l->count; i++) {
        free(l->names[i]);
    }
    free(l->names);
    free(l->kinds);
    free(l->ids);
    free(l->reasons);
}

// Adds the folder's sample files, by name, and those of its subfolders when recursive (each
// subfolder left alone counted in *notSearched). 0, 1 after a reported failure, -1 out of memory.
static int Files_AddFolder(const char *folder, const Host_FileId *id, bool recursive, int depth,
                           size_t relative, int *notSearched) {
    int seen = Files_SeenFolder(id);
    if (seen != 0) {
        if (seen > 0) {
            fprintf(stderr, "harmola-tune: %s: a folder already searched, not searched again\n",
                    folder);
        }
        return seen > 0 ? 0 : -1;
    }
    errno = 0;
    Dos_Dir *dir = Dos_OpenHostDir(folder);
    if (dir == nullptr) {
        Files_Failed(folder, errno != 0 ? errno : EACCES);
        return 1;
    }
    // The names first, then what each names, looked up all at once, then each in order.
    Files_Listing listing = {};
    int status = 0;
    while (Dos_DirEntry *e = Dos_ReadDir(dir)) {
        if (strcmp(e->HostName, ".") != 0 && strcmp(e->HostName, "..") != 0 &&
            !Files_ListName(&listing, e->HostName)) {
            status = -1;
            break;
        }
    }
    Dos_CloseDir(dir);
    if (status == 0 && !Files_LookUpListing(&listing, folder)) {
        status = -1;
    }
    for (int i = 0; status >= 0 && i < listing.count; i++) {
        const char *name = listing.names[i];
        char path[4096];
        if (snprintf(path, sizeof path, "%s/%s", folder, name) >= int(sizeof path)) {
            fprintf(stderr, "harmola-tune: %s/%s: %s\n", folder, name, strerror(ENAMETOOLONG));
            status = 1;
            continue;
        }
        int kind = listing.kinds[i];
        int added = 0;
        if (kind == Host_KindMissing) {
            Files_Failed(path, listing.reasons[i]); // a dangling or looping link
            added = 1;
        } else if (kind == Host_KindDirectory) {
            if (recursive && depth < Files_MaxDepth) {
                added = Files_AddFolder(path, &listing.ids[i], recursive, depth + 1, relative,
                                        notSearched);
            } else if (recursive) {
                fprintf(stderr, "harmola-tune: %s: folders nested too deep, not searched\n", path);
                added = 1;
            } else {
                (*notSearched)++;
            }
        } else if (strncmp(name, "._", 2) == 0 && Instrument_FileKind(name) != File_Unknown) {
            Files_ForkCount++; // what macOS writes beside a file on a foreign disk
        } else if (Instrument_FileKind(name) != File_Unknown) {
            added = Files_Add(path, relative, &listing.ids[i], kind) ? 0 : -1;
        }
        status = added < 0 ? -1 : status | added;
    }
    Files_FreeListing(&listing);
    return status;
}

// One argument: a folder searched, a file added, a name that leads nowhere reported. 0, 1 after
// a reported failure, -1 out of memory (reported).
static int Files_CollectOne(const char *path, bool recursive) {
    Host_FileId id;
    int kind = Host_PathKind(path, &id);
    int added;
    if (kind == Host_KindMissing) {
        Files_Failed(path, errno != 0 ? errno : ENOENT);
        added = 1;
    } else if (kind == Host_KindDirectory) {
        // The files' paths below the folder start behind its name and one slash.
        size_t length = strlen(path);
        int before = Files.count;
        int notSearched = 0;
        added = Files_AddFolder(path, &id, recursive, 0, length + 1, &notSearched);
        if (added == 0 && Files.count == before && notSearched > 0) {
            fprintf(stderr,
                    "harmola-tune: %s: no file to tune here; %d folder%s not searched: "
                    "use -r\n",
                    path, notSearched, notSearched == 1 ? "" : "s");
            added = 1;
        }
    } else {
        added = Files_Add(path, Files_BaseAt(path), &id, kind) ? 0 : -1;
    }
    if (added < 0) {
        fprintf(stderr, "harmola-tune: out of memory\n");
    }
    return added;
}

int Files_Collect(char **paths, int count, bool recursive) {
    int status = 0;
    for (int i = 0; i < count; i++) {
        int added = Files_CollectOne(paths[i], recursive);
        if (added < 0) {
            return -1;
        }
        status |= added;
    }
    return status;
}

int Files_CollectFrom(const char *list, bool nulSeparated, bool recursive) {
    bool standard = strcmp(list, "-") == 0;
    FILE *in = standard ? stdin : fopen(list, "rb");
    if (in == nullptr) {
        Files_Failed(list, errno);
        return 1;
    }
    char end = nulSeparated ? '\0' : '\n';
    int status = 0;
    char line[4096]; // no longer path can be opened
    size_t length = 0;
    bool tooLong = false;
    for (;;) {
        int c = fgetc(in);
        if (c != EOF && c != end) {
            if (length + 1 < sizeof line) {
                line[length++] = char(c);
            } else {
                tooLong = true;
            }
            continue;
        }
        line[length] = 0;
        // An empty line names nothing; a NUL inside a line cannot be part of a path.
        if (tooLong) {
            fprintf(stderr, "harmola-tune: %s: a path of more than %zu bytes, not read\n", list,
                    sizeof line - 1);
            status |= 1;
        } else if (length > 0 && strlen(line) == length) {
            int added = Files_CollectOne(line, recursive);
            if (added < 0) {
                status = -1;
                break;
            }
            status |= added;
        } else if (length > 0) {
            fprintf(stderr, "harmola-tune: %s: a path with a NUL byte, not read (try -0)\n", list);
            status |= 1;
        }
        length = 0;
        tooLong = false;
        if (c == EOF) {
            break;
        }
    }
    bool failed = ferror(in) != 0;
    int reason = errno;
    if (!standard) {
        fclose(in);
    }
    if (failed && status >= 0) {
        Files_Failed(list, reason);
        status |= 1;
    }
    return status;
}

int Files_Count() { return Files.count; }

const char *Files_Path(int index) { return Files.items[index]; }

// The name of each file's pictures when it is not its path below its argument, or null.
static char **Files_Pictures;
static void Files_ReleasePictures();

const char *Files_Relative(int index) {
    if (Files_Pictures != nullptr && Files_Pictures[index] != nullptr) {
        return Files_Pictures[index];
    }
    return Files.items[index] + Files.relative[index];
}

uint64_t Files_Size(int index) { return Files.sizes[index]; }

int Files_SameAs(int index) { return Files.sameAs[index]; }

void Files_Release() {
    Files_ReleasePictures();
    for (int i = 0; i < Files.count; i++) {
        free(Files.items[i]);
    }
    free(Files.items);
    free(Files.relative);
    free(Files.sizes);
    free(Files.sameAs);
    Files.items = nullptr;
    Files.relative = nullptr;
    Files.sizes = nullptr;
    Files.sameAs = nullptr;
    free(Files_Seen.slots);
    free(Files_Seen.ids);
    Files_Seen = {};
    Files.count = Files.capacity = 0;
    free(Folders.items);
    Folders.items = nullptr;
    Folders.count = Folders.capacity = 0;
    Files_ForkCount = 0;
}

int Files_Find(const Host_FileId *id) {
    return Files_Seen.size == 0 ? -1 : Files_Seen.slots[Files_SlotOf(id)] - 1;
}

// ---- The names of the pictures of --plot ----

// A name taken by a file, in a set open to look-ups; `next` is the number that the next file
// with the same name tries first.
struct Files_Taken {
    const char *name;
    int next;
};

static uint64_t Files_NameHash(const char *name) {
    uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
        hash = (hash ^ *p) * 1099511628211u;
    }
    return hash;
}

// The name's place in the set: where it is, or the free place where it would go.
static Files_Taken *Files_Place(Files_Taken *set, size_t mask, const char *name) {
    for (size_t at = size_t(Files_NameHash(name)) & mask;; at = (at + 1) & mask) {
        if (set[at].name == nullptr || strcmp(set[at].name, name) == 0) {
            return &set[at];
        }
    }
}

static void Files_ReleasePictures() {
    for (int i = 0; Files_Pictures != nullptr && i < Files.count; i++) {
        free(Files_Pictures[i]);
    }
    free(Files_Pictures);
    Files_Pictures = nullptr;
}

int Files_NamePictures() {
    Files_ReleasePictures();
    size_t count = size_t(Files.count);
    // Each file takes one name: the set stays at most half full.
    size_t slots = 16;
    while (slots < 2 * count) {
        slots *= 2;
    }
    Files_Taken *set = static_cast<Files_Taken *>(calloc(slots, sizeof(Files_Taken)));
    Files_Pictures = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    bool *renamed = static_cast<bool *>(calloc(count + 1, sizeof(bool)));
    bool ok = set != nullptr && Files_Pictures != nullptr && renamed != nullptr;
    // Every file that is first with its name keeps it, so that a numbered name never takes
    // the very name of a later file.
    for (size_t i = 0; ok && i < count; i++) {
        const char *own = Files.items[i] + Files.relative[i];
        Files_Taken *place = Files_Place(set, slots - 1, own);
        renamed[i] = place->name != nullptr;
        if (place->name == nullptr) {
            *place = {own, 2};
        }
    }
    for (size_t i = 0; ok && i < count; i++) {
        if (!renamed[i]) {
            continue;
        }
        const char *own = Files.items[i] + Files.relative[i];
        Files_Taken *first = Files_Place(set, slots - 1, own);
        size_t length = strlen(own) + 16;
        char *name = static_cast<char *>(malloc(length));
        ok = name != nullptr;
        for (int n = first->next; ok; n++) {
            snprintf(name, length, "%s-%d", own, n);
            Files_Taken *place = Files_Place(set, slots - 1, name);
            if (place->name == nullptr) {
                *place = {name, 2};
                first->next = n + 1;
                Files_Pictures[i] = name;
                break;
            }
        }
    }
    free(set);
    free(renamed);
    if (!ok) {
        Files_ReleasePictures();
        fprintf(stderr, "harmola-tune: out of memory\n");
        return -1;
    }
    return 0;
}
