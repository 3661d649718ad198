// harmola-tune's SFZ instrument: the report's tuned samples as regions that play them in tune.
#include "app/tune_sfz.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "app/tune_files.h"
#include "app/tune_journal.h"
#include "app/tune_report.h"
#include "platform/files.h"

// The file being made, grown as it is written; `failed` once memory ran out.
static struct {
    char *bytes;
    size_t size, capacity;
    bool failed;
} Text;

static void Sfz_Append(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Sfz_Append(const char *format, ...) {
    if (Text.failed) {
        return;
    }
    for (;;) {
        size_t room = Text.capacity - Text.size;
        va_list args;
        va_start(args, format);
        int n =
            vsnprintf(Text.bytes != nullptr ? Text.bytes + Text.size : nullptr, room, format, args);
        va_end(args);
        if (n < 0) {
            Text.failed = true;
            return;
        }
        if (size_t(n) < room) {
            Text.size += size_t(n);
            return;
        }
        size_t grown = Text.capacity * 2 + size_t(n) + 256;
        char *bigger = static_cast<char *>(realloc(Text.bytes, grown));
        if (bigger == nullptr) {
            Text.failed = true;
            return;
        }
        Text.bytes = bigger;
        Text.capacity = grown;
    }
}

// A path's names, "." and empty ones dropped and ".." taken back where a name precedes it (at
// the root of an absolute path, ".." is the root). The names point into `copy`, which the caller
// frees; the count, or -1 when out of memory.
static int Sfz_Names(const char *path, char **copy, const char ***names) {
    size_t length = strlen(path);
    *copy = static_cast<char *>(malloc(length + 1));
    *names = static_cast<const char **>(malloc(sizeof(char *) * (length / 2 + 1)));
    if (*copy == nullptr || *names == nullptr) {
        return -1;
    }
    memcpy(*copy, path, length + 1);
    int count = 0;
    bool absolute = path[0] == '/';
    for (char *p = *copy; p != nullptr;) {
        char *name = p;
        char *slash = strchr(p, '/');
        p = slash != nullptr ? slash + 1 : nullptr;
        if (slash != nullptr) {
            *slash = 0;
        }
        if (name[0] == 0 || strcmp(name, ".") == 0) {
            continue;
        }
        if (strcmp(name, "..") == 0 && count > 0 && strcmp((*names)[count - 1], "..") != 0) {
            count--;
        } else if (strcmp(name, "..") != 0 || !absolute) {
            (*names)[count++] = name;
        }
    }
    return count;
}

// Appends the sample's path as seen from the SFZ file's folder when both paths are relative or
// both absolute (the current folder is not known). False when the path went in as given, and
// the path is relative, so the player will not find it.
static bool Sfz_AppendPath(const char *sample, const char *sfz) {
    bool same = (sample[0] == '/') == (sfz[0] == '/');
    char *sampleCopy = nullptr, *sfzCopy = nullptr;
    const char **sampleNames = nullptr, **sfzNames = nullptr;
    int ns = same ? Sfz_Names(sample, &sampleCopy, &sampleNames) : 0;
    int nz = same && ns >= 0 ? Sfz_Names(sfz, &sfzCopy, &sfzNames) : 0;
    bool relative = same && ns > 0 && nz > 0;
    int common = 0;
    if (relative) {
        nz--; // the SFZ file's own name
        while (common < nz && common < ns - 1 &&
               strcmp(sampleNames[common], sfzNames[common]) == 0) {
            common++;
        }
        // Climbing out of a ".." needs the name of the folder it left.
        for (int i = common; i < nz; i++) {
            relative = relative && strcmp(sfzNames[i], "..") != 0;
        }
    }
    if (relative) {
        for (int i = common; i < nz; i++) {
            Sfz_Append("../");
        }
        for (int i = common; i < ns; i++) {
            Sfz_Append("%s%s", sampleNames[i], i + 1 < ns ? "/" : "");
        }
    } else {
        Text.failed = Text.failed || (same && (ns < 0 || nz < 0));
        Sfz_Append("%s", sample);
    }
    free(sampleCopy);
    free(sfzCopy);
    free(sampleNames);
    free(sfzNames);
    return relative || sample[0] == '/';
}

// Whether SFZ can hold the path on a line of its own: no control byte, no backslash (a folder
// separator there) and no "=" (which would start another opcode).
static bool Sfz_PathFits(const char *path) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != 0; p++) {
        if (*p < 0x20 || *p == 0x7F || *p == '\\' || *p == '=') {
            return false;
        }
    }
    return path[0] != 0;
}

// Whether the text starts with the lower-case word, in either case.
static bool Sfz_StartsWith(const char *text, const char *word) {
    for (; *word != 0; text++, word++) {
        if (*text == 0 || (*text | 0x20) != *word) {
            return false;
        }
    }
    return true;
}

static bool Sfz_IsXi(int row) {
    const char *path = Report_Field(row, Column_File);
    size_t n = strlen(path);
    return Sfz_StartsWith(Report_Field(row, Column_Kind), "xi") ||
           (n >= 3 && Sfz_StartsWith(path + n - 3, ".xi"));
}

static bool Sfz_Number(const char *text, double *value) {
    char *end;
    *value = strtod(text, &end);
    return text[0] != 0 && *end == 0 && std::isfinite(*value);
}

// The pitch a row's sample plays at now: the precise estimate when it is sure, else the exact
// analysis; when the run wrote a new rate, the pitch at that rate.
static bool Sfz_Pitch(int row, double *hz) {
    bool sure = strcmp(Report_Field(row, Column_Unsure), "true") != 0;
    if (!(sure && Sfz_Number(Report_Field(row, Column_PreciseHz), hz) && *hz > 0) &&
        !(Sfz_Number(Report_Field(row, Column_MeasuredHz), hz) && *hz > 0)) {
        return false;
    }
    double rate, newRate;
    if (strcmp(Report_Field(row, Column_Written), "yes") == 0 &&
        Sfz_Number(Report_Field(row, Column_Rate), &rate) && rate > 0 &&
        Sfz_Number(Report_Field(row, Column_NewRate), &newRate) && newRate > 0) {
        *hz *= newRate / rate;
    }
    return true;
}

struct Sfz_Region {
    int row;
    int key;  // MIDI note, 60 is C-4
    int tune; // cents
};

// The regions, sorted by key centre and then by their order in the report.
static int Sfz_Regions(Sfz_Region *regions) {
    int count = 0;
    for (int r = 0; r < Report_RowCount(); r++) {
        double hz;
        if (Report_Field(r, Column_Sample)[0] == 0 ||
            strcmp(Report_Field(r, Column_Verdict), "tuned") != 0 || Sfz_IsXi(r) ||
            !Sfz_PathFits(Report_Field(r, Column_File)) || !Sfz_Pitch(r, &hz)) {
            continue;
        }
        // Keys sound at the run's reference (the row names it when it is not 440 Hz).
        double reference;
        if (!Sfz_Number(Report_Field(r, Column_Reference), &reference) || !(reference > 0)) {
            reference = 440;
        }
        double note = 69 + 12 * log2(hz / reference);
        double key = std::round(note);
        if (!(key >= 0 && key <= 127)) {
            continue;
        }
        Sfz_Region region = {r, int(key), int(std::round((key - note) * 100))};
        int at = count++;
        for (; at > 0 && regions[at - 1].key > region.key; at--) {
            regions[at] = regions[at - 1];
        }
        regions[at] = region;
    }
    return count;
}

// Each row that has no region, and why, as a comment.
static void Sfz_Omissions(const Sfz_Region *regions, int count) {
    const char *lastXi = nullptr;
    for (int r = 0; r < Report_RowCount(); r++) {
        bool placed = false;
        for (int i = 0; i < count; i++) {
            placed = placed || regions[i].row == r;
        }
        const char *path = Report_Field(r, Column_File);
        bool tuned = strcmp(Report_Field(r, Column_Verdict), "tuned") == 0;
        if (placed || !tuned || Report_Field(r, Column_Sample)[0] == 0) {
            continue;
        }
        bool fits = Sfz_PathFits(path);
        if (Sfz_IsXi(r)) {
            if (lastXi == nullptr || strcmp(lastXi, path) != 0) {
                Sfz_Append("// left out: %s: an XI file holds its samples inside it, where SFZ "
                           "cannot name them\n",
                           fits ? path : "(a path SFZ cannot hold)");
            }
            lastXi = path;
        } else if (!fits) {
            Sfz_Append("// left out: sample %s of a file whose path SFZ cannot hold\n",
                       Report_Field(r, Column_Sample));
        } else {
            Sfz_Append("// left out: %s: its pitch is off the keyboard\n", path);
        }
    }
}

// How every SFZ that harmola-tune writes begins, and so what it may write over.
static const char Sfz_Mark[] = "// Made by harmola-tune: ";

static void Sfz_Make(const char *sfzPath, const Sfz_Region *regions, int count) {
    Sfz_Append("%seach sample at the key nearest its measured pitch, tuned to it.\n", Sfz_Mark);
    Sfz_Omissions(regions, count);
    Sfz_Append("<group>\n");
    int lo = 0;
    for (int i = 0; i < count; i++) {
        const Sfz_Region *g = &regions[i];
        int next = i + 1;
        while (next < count && regions[next].key == g->key) {
            next++;
        }
        int hi = next < count ? (g->key + regions[next].key) / 2 : 127;
        for (int j = i; j < next; j++) {
            const Sfz_Region *region = &regions[j];
            Sfz_Append("<region>\n");
            Sfz_Append("sample=");
            bool found = Sfz_AppendPath(Report_Field(region->row, Column_File), sfzPath);
            Sfz_Append("\n");
            if (!found) {
                Sfz_Append("// the path above is as given; it may not be found from here\n");
            }
            Sfz_Append("lokey=%d\nhikey=%d\npitch_keycenter=%d\ntune=%d\n", lo, hi, region->key,
                       region->tune);
            const char *start = Report_Field(region->row, Column_LoopStart);
            const char *end = Report_Field(region->row, Column_LoopEnd);
            if (start[0] != 0 && end[0] != 0) {
                Sfz_Append("loop_mode=loop_continuous\nloop_start=%s\nloop_end=%s\n", start, end);
                const char *type = Report_Field(region->row, Column_LoopType);
                if (strcmp(type, "alternating") == 0) {
                    Sfz_Append("loop_type=alternate\n");
                } else if (strcmp(type, "backward") == 0) {
                    Sfz_Append("loop_type=backward\n");
                }
            }
        }
        lo = hi + 1;
        i = next - 1;
    }
}

static int Sfz_Refuse(const char *sfzPath, const char *reason, const char *detail) {
    fprintf(stderr, "harmola-tune: %s: %s%s\n", sfzPath, reason, detail);
    return 1;
}

// A name not yet taken: its folder must be there for it.
static int Sfz_CheckFolder(const char *sfzPath) {
    const char *slash = strrchr(sfzPath, '/');
    size_t length = slash == nullptr ? 0 : (slash == sfzPath ? 1 : size_t(slash - sfzPath));
    char *folder = static_cast<char *>(malloc(length + 2));
    if (folder == nullptr) {
        return Sfz_Refuse(sfzPath, "out of memory", "");
    }
    memcpy(folder, length > 0 ? sfzPath : ".", length > 0 ? length : 1);
    folder[length > 0 ? length : 1] = 0;
    Host_FileId id;
    errno = 0;
    int kind = Host_PathKind(folder, &id);
    int reason = kind == Host_KindMissing && errno != 0 ? errno : ENOTDIR;
    free(folder);
    return kind == Host_KindDirectory ? 0 : Sfz_Refuse(sfzPath, "cannot write: ", strerror(reason));
}

// Whether the regular file at the path begins as harmola-tune's SFZ files do, or is empty.
static int Sfz_CheckMark(const char *sfzPath) {
    int opened;
    errno = 0;
    FILE *in = Host_OpenRegularFile(sfzPath, "rb", &opened);
    if (in == nullptr) {
        int reason = opened == Host_OpenFailed && errno != 0 ? errno : EINVAL;
        return Sfz_Refuse(sfzPath, "cannot be read to tell whether harmola-tune made it, ",
                          opened == Host_NotRegular ? "not a regular file" : strerror(reason));
    }
    char first[sizeof Sfz_Mark];
    size_t got = fread(first, 1, sizeof Sfz_Mark - 1, in);
    bool failed = ferror(in) != 0;
    int reason = errno;
    fclose(in);
    if (failed) {
        return Sfz_Refuse(sfzPath, "cannot be read to tell whether harmola-tune made it, ",
                          strerror(reason));
    }
    if (got == 0 || (got == sizeof Sfz_Mark - 1 && memcmp(first, Sfz_Mark, got) == 0)) {
        return 0;
    }
    return Sfz_Refuse(sfzPath,
                      "not an SFZ that harmola-tune made (its first line is not \"// Made by "
                      "harmola-tune: ...\"), not written over without --force",
                      "");
}

int Sfz_Check(const char *sfzPath, bool force) {
    Host_FileId id;
    errno = 0;
    int kind = Host_PathKind(sfzPath, &id);
    int reason = errno != 0 ? errno : ENOENT;
    if (kind == Host_KindMissing) {
        if (Host_IsSymbolicLink(sfzPath)) {
            return Sfz_Refuse(sfzPath, "a symbolic link that leads nowhere, not followed", "");
        }
        return reason == ENOENT ? Sfz_CheckFolder(sfzPath)
                                : Sfz_Refuse(sfzPath, "cannot write: ", strerror(reason));
    }
    int input = Files_Find(&id);
    if (input >= 0) {
        fprintf(stderr,
                "harmola-tune: %s: the same file as %s, which is being tuned: not written "
                "over\n",
                sfzPath, Files_Path(input));
        return 1;
    }
    if (kind != Host_KindRegular) {
        return Sfz_Refuse(sfzPath, "not a regular file, not written over", "");
    }
    return force ? 0 : Sfz_CheckMark(sfzPath);
}

int Sfz_Write(const char *sfzPath, bool force) {
    // Checked again: the analysis took its time, and the file may have come meanwhile.
    if (Sfz_Check(sfzPath, force) != 0) {
        return 1;
    }
    int rows = Report_RowCount();
    Sfz_Region *regions =
        static_cast<Sfz_Region *>(malloc(sizeof(Sfz_Region) * size_t(rows > 0 ? rows : 1)));
    Text.bytes = nullptr;
    Text.size = Text.capacity = 0;
    Text.failed = regions == nullptr;
    if (regions != nullptr) {
        Sfz_Make(sfzPath, regions, Sfz_Regions(regions));
    }
    int status = 0;
    if (Text.failed) {
        fprintf(stderr, "harmola-tune: %s: out of memory\n", sfzPath);
        status = 1;
    } else if (Journal_OpenPath() != nullptr) {
        // Its index follows the files', so that --undo puts back the SFZ that was there.
        status = Journal_ReplaceWhole(Files_Count(), sfzPath, Text.bytes, Text.size);
    } else {
        errno = 0;
        if (Host_ReplaceWholeFile(sfzPath, Text.bytes, Text.size, nullptr, nullptr) != 0) {
            int reason = errno;
            fprintf(stderr, "harmola-tune: %s: cannot write: %s\n", sfzPath,
                    reason != 0 ? strerror(reason) : "the file could not be written");
            status = 1;
        }
    }
    free(Text.bytes);
    free(regions);
    Text.bytes = nullptr;
    return status;
}
