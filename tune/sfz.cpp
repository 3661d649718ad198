// harmola-tune's SFZ instrument: the report's tuned samples as regions that play them in tune.
#include "tune/sfz.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "analysis/tune.h"
#include "platform/host_files.h"
#include "tune/file_list.h"
#include "tune/journal.h"
#include "tune/report.h"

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

// The folder a path is in: what comes before its last "/" ("/" at the root, "." for a bare
// name), in memory the caller frees. Null when out of memory.
static char *Sfz_Folder(const char *path) {
    const char *slash = strrchr(path, '/');
    size_t length = slash == nullptr ? 1 : (slash == path ? 1 : size_t(slash - path));
    char *folder = static_cast<char *>(malloc(length + 1));
    if (folder != nullptr) {
        memcpy(folder, slash == nullptr ? "." : path, length);
        folder[length] = 0;
    }
    return folder;
}

// The folder and the name joined by one "/", in memory the caller frees; null when out of
// memory.
static char *Sfz_Join(const char *folder, const char *name) {
    size_t length = strlen(folder);
    bool slash = length > 0 && folder[length - 1] == '/';
    char *joined = static_cast<char *>(malloc(length + strlen(name) + 2));
    if (joined != nullptr) {
        snprintf(joined, length + strlen(name) + 2, "%s%s%s", folder, slash ? "" : "/", name);
    }
    return joined;
}

// The path from the folder `from` to `to`, both relative or both absolute, by their names
// alone: "../" for each of from's names below what the two share, then to's own names. 0 with
// the path in *relative (the caller frees it); 1 when the names cannot tell it (one path
// relative and the other absolute, or from climbing out of a ".." whose folder it would have to
// name); -1 when out of memory.
static int Sfz_Relative(const char *from, const char *to, char **relative) {
    *relative = nullptr;
    if ((from[0] == '/') != (to[0] == '/')) {
        return 1;
    }
    char *fromCopy = nullptr, *toCopy = nullptr;
    const char **fromNames = nullptr, **toNames = nullptr;
    int nf = Sfz_Names(from, &fromCopy, &fromNames);
    int nt = nf >= 0 ? Sfz_Names(to, &toCopy, &toNames) : -1;
    int result = nf < 0 || nt < 0 ? -1 : (nt > 0 ? 0 : 1);
    int common = 0;
    while (result == 0 && common < nf && common < nt - 1 &&
           strcmp(fromNames[common], toNames[common]) == 0) {
        common++;
    }
    size_t length = 1;
    for (int i = common; result == 0 && i < nf; i++) {
        result = strcmp(fromNames[i], "..") == 0 ? 1 : 0;
        length += 3;
    }
    for (int i = common; result == 0 && i < nt; i++) {
        length += strlen(toNames[i]) + 1;
    }
    if (result == 0) {
        *relative = static_cast<char *>(malloc(length));
        result = *relative == nullptr ? -1 : 0;
    }
    if (result == 0) {
        char *at = *relative;
        for (int i = common; i < nf; i++) {
            memcpy(at, "../", 3);
            at += 3;
        }
        for (int i = common; i < nt; i++) {
            at += snprintf(at, length - size_t(at - *relative), "%s%s", toNames[i],
                           i + 1 < nt ? "/" : "");
        }
        *at = 0;
    }
    free(fromCopy);
    free(toCopy);
    free(fromNames);
    free(toNames);
    return result;
}

// The real folder of the SFZ file that is written: a link to it is followed, as the write
// follows it. Null when it cannot be told.
static char *Sfz_Home(const char *sfzPath) {
    Host_FileId id;
    if (Host_PathKind(sfzPath, &id) == Host_KindRegular) {
        char *real = Host_RealPath(sfzPath);
        char *folder = real != nullptr ? Sfz_Folder(real) : nullptr;
        free(real);
        return folder;
    }
    char *folder = Sfz_Folder(sfzPath);
    char *real = folder != nullptr ? Host_RealPath(folder) : nullptr;
    free(folder);
    return real;
}

// The sample's path with its folders' links resolved, its own name kept (a link there is the
// library's own name for the sample). Null when it cannot be told.
static char *Sfz_RealSample(const char *sample) {
    const char *slash = strrchr(sample, '/');
    const char *name = slash != nullptr ? slash + 1 : sample;
    char *folder = Sfz_Folder(sample);
    char *real = folder != nullptr ? Host_RealPath(folder) : nullptr;
    char *joined = real != nullptr && name[0] != 0 ? Sfz_Join(real, name) : nullptr;
    free(folder);
    free(real);
    return joined;
}

// Whether the path, taken from the folder `home`, leads to the sample's file.
static bool Sfz_Reaches(const char *home, const char *path, const char *sample) {
    char *full = path[0] == '/' ? nullptr : Sfz_Join(home, path);
    Host_FileId there, id;
    bool same = (path[0] == '/' || full != nullptr) &&
                Host_PathKind(full != nullptr ? full : path, &there) == Host_KindRegular &&
                Host_PathKind(sample, &id) == Host_KindRegular && Host_SameInode(&there, &id);
    free(full);
    return same;
}

// The sample's path as the SFZ file names it, from the folder the SFZ file is in: the path by
// its names alone where it leads there (a library given as "lib" beside "lib.sfz" keeps
// "lib/..."), otherwise the way through the real folders. Null when out of memory; *found false
// when neither was seen to lead to the sample, and the path is as given.
static char *Sfz_SamplePath(const char *sample, const char *sfzPath, const char *home,
                            bool *found) {
    char *folder = Sfz_Folder(sfzPath);
    char *byNames = nullptr;
    int told = folder != nullptr ? Sfz_Relative(folder, sample, &byNames) : -1;
    free(folder);
    if (told < 0) {
        return nullptr;
    }
    if (told == 0 && (home == nullptr || Sfz_Reaches(home, byNames, sample))) {
        *found = true;
        return byNames;
    }
    char *real = home != nullptr ? Sfz_RealSample(sample) : nullptr;
    char *between = nullptr;
    if (real != nullptr && Sfz_Relative(home, real, &between) == 0 &&
        Sfz_Reaches(home, between, sample)) {
        free(real);
        free(byNames);
        *found = true;
        return between;
    }
    free(real);
    free(between);
    free(byNames);
    *found = home == nullptr && sample[0] == '/';
    size_t length = strlen(sample) + 1;
    char *given = static_cast<char *>(malloc(length));
    if (given != nullptr) {
        memcpy(given, sample, length);
    }
    return given;
}

// Whether SFZ can hold the path on a line of its own: no control byte, no backslash (a folder
// separator there), no "=" (which would start another opcode), no "<" (a header), no "//" or
// "/*" (a comment), and no blank at either end (which a player drops).
static bool Sfz_PathFits(const char *path) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != 0; p++) {
        if (*p < 0x20 || *p == 0x7F || *p == '\\' || *p == '=' || *p == '<' ||
            (*p == '/' && (p[1] == '/' || p[1] == '*'))) {
            return false;
        }
    }
    size_t length = strlen(path);
    return length > 0 && path[0] != ' ' && path[length - 1] != ' ';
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

// Whether the row's sample lies inside its file among others (an XI file's, a bank's), where no
// region can name it.
static bool Sfz_IsXi(int row) {
    const char *path = Report_RowAt(row)->File;
    size_t n = strlen(path);
    return (Report_Has(Report_RowAt(row), Column_Kind) && Report_RowAt(row)->Xi) ||
           Report_RowAt(row)->Bank || (n >= 3 && Sfz_StartsWith(path + n - 3, ".xi"));
}

// A number of the row, when it has one and it is finite.
static bool Sfz_Number(const Report_Row *row, Report_Column column, double value, double *out) {
    *out = value;
    return Report_Has(row, column) && std::isfinite(value);
}

// The pitch a row's sample plays at now: the precise estimate when the row has one, else the
// exact analysis; when the run wrote a new rate, the pitch at that rate.
static bool Sfz_Pitch(int r, double *hz) {
    const Report_Row *row = Report_RowAt(r);
    if (!(Sfz_Number(row, Column_PreciseHz, row->PreciseHz, hz) && *hz > 0) &&
        !(Sfz_Number(row, Column_MeasuredHz, row->MeasuredHz, hz) && *hz > 0)) {
        return false;
    }
    // The rate as the report gives it, to the hertz.
    double rate, newRate;
    if (row->Written == Written_Yes &&
        Sfz_Number(row, Column_Rate, std::nearbyint(row->Rate), &rate) && rate > 0 &&
        Sfz_Number(row, Column_NewRate, row->NewRate, &newRate) && newRate > 0) {
        *hz *= newRate / rate;
    }
    return true;
}

struct Sfz_Region {
    int row;
    int key;  // MIDI note, 60 is C-4
    int tune; // cents
    // Sfz_Make's: the sample's path from the SFZ file's folder and whether it was seen to lead
    // there; the region of the same file placed before (or -1); whether it is placed, its keys,
    // and its turn among the regions of its key centre (1 to `turns`).
    char *path;
    bool found;
    Host_FileId id;
    bool identified;
    int sameAs;
    bool placed;
    int lo, hi;
    int turn, turns;
};

// Why a row of a WAV or AIFF file gets no region, or null when it gets one at the key and tune
// given. A sample is placed only when it is tuned and its estimate is sure. The reason may be
// the verdict's words in `words`.
static const char *Sfz_Unplaced(int row, int *key, int *tune, char (&words)[96]) {
    const Report_Row *r = Report_RowAt(row);
    if (!Report_Has(r, Column_Sample) || r->Verdict != Verdict_Tuned) {
        const char *verdict = Report_VerdictText(r, words, sizeof words);
        return verdict[0] != 0 ? verdict : "not tuned";
    }
    if (Report_Has(r, Column_Unsure) && r->Unsure) {
        return "unsure";
    }
    double hz;
    if (!Sfz_Pitch(row, &hz)) {
        return "no pitch measured";
    }
    // Keys sound at the run's reference (the row names it when it is not 440 Hz).
    double reference;
    if (!Sfz_Number(r, Column_Reference, r->Reference, &reference) || !(reference > 0)) {
        reference = 440;
    }
    double note = 69 + 12 * log2(hz / reference);
    double nearest = std::round(note);
    if (!(nearest >= 0 && nearest <= 127)) {
        return "its pitch is off the keyboard";
    }
    *key = int(nearest);
    *tune = int(std::round((nearest - note) * 100));
    return nullptr;
}

// The rows that may be placed, sorted by key centre and then by their order in the report.
static int Sfz_Regions(Sfz_Region *regions) {
    int count = 0;
    for (int r = 0; r < Report_RowCount(); r++) {
        Sfz_Region region = {};
        region.row = r;
        char words[96];
        if (Sfz_IsXi(r) || Sfz_Unplaced(r, &region.key, &region.tune, words) != nullptr) {
            continue;
        }
        int at = count++;
        for (; at > 0 && regions[at - 1].key > region.key; at--) {
            regions[at] = regions[at - 1];
        }
        regions[at] = region;
    }
    return count;
}

// Appends text for a comment line: a control byte, which would end the comment, as "?".
static void Sfz_AppendComment(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        Sfz_Append("%c", *p < 0x20 || *p == 0x7F ? '?' : char(*p));
    }
}

static void Sfz_LeftOut(const char *path, const char *reason, const char *detail) {
    Sfz_Append("// left out: ");
    Sfz_AppendComment(path);
    Sfz_Append(": ");
    Sfz_AppendComment(reason);
    Sfz_AppendComment(detail);
    Sfz_Append("\n");
}

// Each row that has no region, and why, as a comment; an XI file once.
static void Sfz_Omissions(const Sfz_Region *regions, const int *regionOf) {
    const char *lastXi = nullptr;
    for (int r = 0; r < Report_RowCount(); r++) {
        const Sfz_Region *region = regionOf[r] >= 0 ? &regions[regionOf[r]] : nullptr;
        const char *path = Report_RowAt(r)->File;
        int key, tune;
        if (region != nullptr && region->placed) {
            continue;
        }
        if (Report_Has(Report_RowAt(r), Column_Sample) && Sfz_IsXi(r)) {
            if (lastXi == nullptr || strcmp(lastXi, path) != 0) {
                Sfz_LeftOut(path,
                            Report_RowAt(r)->Bank
                                ? "a module or a SoundFont holds its samples inside it, where "
                                  "SFZ cannot name them"
                                : "an XI file holds its samples inside it, where SFZ cannot "
                                  "name them",
                            "");
            }
            lastXi = path;
        } else if (region != nullptr && region->sameAs >= 0) {
            Sfz_LeftOut(path, "the same file as ", Report_RowAt(regions[region->sameAs].row)->File);
        } else if (region != nullptr) {
            Sfz_LeftOut(path, "a path that SFZ cannot hold", "");
        } else {
            char words[96];
            Sfz_LeftOut(path, Sfz_Unplaced(r, &key, &tune, words), "");
        }
    }
}

// Whether the region's file is the earlier one's: the same device and inode, or, where either
// cannot be told, the same path.
static bool Sfz_SameSample(Sfz_Region *earlier, Sfz_Region *region) {
    if (Report_RowAt(earlier->row)->Sample != Report_RowAt(region->row)->Sample) {
        return false;
    }
    if (earlier->identified && region->identified) {
        return Host_SameInode(&earlier->id, &region->id);
    }
    return strcmp(Report_RowAt(earlier->row)->File, Report_RowAt(region->row)->File) == 0;
}

// Places the regions: a path for each, one region for each file, the keys of each key centre
// from half-way to the one below to half-way to the one above, and the samples of one key
// centre taking turns. Each region's path is Sfz_Make's until it is done.
static void Sfz_Place(const char *sfzPath, Sfz_Region *regions, int count) {
    char *home = Sfz_Home(sfzPath);
    for (int i = 0; i < count; i++) {
        Sfz_Region *region = &regions[i];
        const char *file = Report_RowAt(region->row)->File;
        region->path = Sfz_SamplePath(file, sfzPath, home, &region->found);
        Text.failed = Text.failed || region->path == nullptr;
        region->identified = Host_PathKind(file, &region->id) == Host_KindRegular;
        region->sameAs = -1;
        for (int j = i - 1; j >= 0 && regions[j].key == region->key; j--) {
            if (regions[j].placed && Sfz_SameSample(&regions[j], region)) {
                region->sameAs = j;
            }
        }
        region->placed =
            region->path != nullptr && Sfz_PathFits(region->path) && region->sameAs < 0;
    }
    free(home);
    int lo = 0;
    for (int i = 0; i < count;) {
        int key = regions[i].key, turns = 0, next = i;
        for (; next < count && regions[next].key == key; next++) {
            turns += regions[next].placed;
        }
        int above = next;
        while (above < count && !regions[above].placed) {
            above++;
        }
        if (turns > 0) {
            int hi = above < count ? (key + regions[above].key) / 2 : 127;
            for (int j = i, turn = 1; j < next; j++) {
                regions[j].lo = lo;
                regions[j].hi = hi;
                regions[j].turns = turns;
                regions[j].turn = regions[j].placed ? turn++ : 0;
            }
            lo = hi + 1;
        }
        i = next;
    }
}

// The loop the region plays: the file's, its last point within the sample.
static void Sfz_AppendLoop(int r) {
    const Report_Row *row = Report_RowAt(r);
    double start, end, length;
    bool loop = Sfz_Number(row, Column_LoopStart, double(row->LoopStart), &start) &&
                Sfz_Number(row, Column_LoopEnd, double(row->LoopEnd), &end) &&
                Sfz_Number(row, Column_Length, double(row->Length), &length) && start >= 0 &&
                start < length && start <= end;
    if (!loop) {
        Sfz_Append("loop_mode=no_loop\n");
        return;
    }
    // A loop that a short file cut keeps the points that are there, as the sample screen plays
    // it.
    end = end < length ? end : length - 1;
    Sfz_Append("loop_mode=loop_continuous\nloop_start=%.0f\nloop_end=%.0f\n", start, end);
    if (Report_Has(row, Column_LoopType) && row->LoopType == 1) {
        Sfz_Append("loop_type=alternate\n");
    } else if (Report_Has(row, Column_LoopType) && row->LoopType == 2) {
        Sfz_Append("loop_type=backward\n");
    }
}

// How every SFZ that harmola-tune writes begins, and so what it may write over.
static const char Sfz_Mark[] = "// Made by harmola-tune: ";

static void Sfz_Make(const char *sfzPath, Sfz_Region *regions, int count) {
    int rows = Report_RowCount();
    int *regionOf = static_cast<int *>(malloc(sizeof(int) * size_t(rows > 0 ? rows : 1)));
    if (regionOf == nullptr) {
        Text.failed = true;
        return;
    }
    for (int r = 0; r < rows; r++) {
        regionOf[r] = -1;
    }
    for (int i = 0; i < count; i++) {
        regionOf[regions[i].row] = i;
    }
    Sfz_Place(sfzPath, regions, count);
    Sfz_Append("%seach sample at the key nearest its measured pitch, tuned to it; samples of one "
               "key take turns.\n",
               Sfz_Mark);
    Sfz_Omissions(regions, regionOf);
    Sfz_Append("<group>\n");
    for (int i = 0; i < count; i++) {
        const Sfz_Region *region = &regions[i];
        if (!region->placed) {
            continue;
        }
        Sfz_Append("<region>\nsample=%s\n", region->path);
        if (!region->found) {
            Sfz_Append("// the sample was not found by this path from here: it is as given\n");
        }
        Sfz_Append("lokey=%d\nhikey=%d\npitch_keycenter=%d\ntune=%d\n", region->lo, region->hi,
                   region->key, region->tune);
        if (region->turns > 1) {
            Sfz_Append("seq_length=%d\nseq_position=%d\n", region->turns, region->turn);
        }
        Sfz_AppendLoop(region->row);
    }
    for (int i = 0; i < count; i++) {
        free(regions[i].path);
        regions[i].path = nullptr;
    }
    free(regionOf);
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

int Sfz_Write(const char *sfzPath) {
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
