// harmola-tune's list of files: those given, and the WAV and XI files of the folders given.
#include "app/tune_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/instrument.h"
#include "platform/dos.h"

// Gathers paths into one growing static list, read by index afterwards. Files_Collect walks each
// folder argument and adds any other argument as it stands. Both ways end in Files_Add, whose
// copies belong to the list until Files_Release.
enum { Files_MaxDepth = 64 };

static struct {
    char **items;
    int count, capacity;
} Files;

static bool Files_Add(const char *path) {
    if (Files.count == Files.capacity) {
        int grown = Files.capacity == 0 ? 64 : Files.capacity * 2;
        // A failed realloc leaves the old block alone, so the list stays whole and can still be
        // released.
        char **bigger = static_cast<char **>(realloc(Files.items, sizeof(char *) * size_t(grown)));
        if (bigger == nullptr) {
            return false;
        }
        Files.items = bigger;
        Files.capacity = grown;
    }
    char *copy = static_cast<char *>(malloc(strlen(path) + 1));
    if (copy == nullptr) {
        return false;
    }
    strcpy(copy, path);
    Files.items[Files.count++] = copy;
    return true;
}

// Adds the folder's .wav and .xi files, by name, and those of its subfolders when recursive.
static bool Files_AddFolder(const char *folder, bool recursive, int depth) {
    Dos_Dir *dir = Dos_OpenDir(folder);
    if (dir == nullptr) {
        fprintf(stderr, "harmola-tune: cannot read the folder %s\n", folder);
        return true;
    }
    bool ok = true;
    while (Dos_DirEntry *e = Dos_ReadDir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        char path[4096];
        // snprintf returns the length it needed: 4095 characters fit, and from 4096 on the path
        // was cut and the entry is passed over.
        if (snprintf(path, sizeof path, "%s/%s", folder, e->d_name) >= int(sizeof path)) {
            continue;
        }
        int attributes = Dos_GetFileAttributes(path);
        if (attributes == -1) {
            continue;
        }
        if (attributes & Dos_AttrDirectory) {
            // The folder given has depth 0, so subfolders are entered down to depth 64, which
            // bounds the recursion.
            if (recursive && depth < Files_MaxDepth) {
                ok = ok && Files_AddFolder(path, recursive, depth + 1);
            }
        } else if (Instrument_FileKind(e->d_name) != File_Unknown) {
            // Once memory has run out, ok stays false and nothing more is added, but the loop
            // still ends at Dos_CloseDir.
            ok = ok && Files_Add(path);
        }
    }
    Dos_CloseDir(dir);
    return ok;
}

bool Files_Collect(char **paths, int count, bool recursive) {
    for (int i = 0; i < count; i++) {
        int attributes = Dos_GetFileAttributes(paths[i]);
        // -1 has every bit set and would pass for a folder, so it is ruled out first.
        bool ok = attributes != -1 && (attributes & Dos_AttrDirectory)
                      ? Files_AddFolder(paths[i], recursive, 0)
                      : Files_Add(paths[i]);
        if (!ok) {
            fprintf(stderr, "harmola-tune: out of memory\n");
            return false;
        }
    }
    return true;
}

int Files_Count() { return Files.count; }

const char *Files_Path(int index) { return Files.items[index]; }

void Files_Release() {
    for (int i = 0; i < Files.count; i++) {
        free(Files.items[i]);
    }
    free(Files.items);
    Files.items = nullptr;
    Files.count = Files.capacity = 0;
}
