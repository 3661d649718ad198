// harmola-tune: tunes a whole sample library from the command line, reporting before it writes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/batch.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/headless/workers.h"
#include "platform/host.h"
#include "selector/scandir.h"

enum Tune_Format { Format_Table, Format_Csv, Format_Json };

static const char Tune_Usage[] =
    "usage: harmola-tune [options] FILE|DIR...\n"
    "Finds the fundamental of every sample of the WAV and XI files given (a folder: its .wav and\n"
    ".xi files) and reports the correction under which each plays as middle C (C-4).\n"
    "Nothing is written unless --write is given.\n\n"
    "  -r          search folders recursively\n"
    "  --write     patch each fully analysed file in place, as the sample screen's Save does\n"
    "  --csv       comma-separated rows (the default when the output is not a terminal)\n"
    "  --json      one JSON object a line\n"
    "  --plot DIR  a PNG of the sample screen after each sample's analysis\n"
    "  -j N        files analysed in parallel (default: the number of processors)\n"
    "  --help, --version\n\n"
    "Exit status: 0 every available sample tuned, 1 some sample rejected or some file not\n"
    "loaded, 2 a usage error.\n";

static struct {
    char **items;
    int count, capacity;
} Files;

static bool Tune_AddFile(const char *path) {
    if (Files.count == Files.capacity) {
        int grown = Files.capacity == 0 ? 64 : Files.capacity * 2;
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

static bool Tune_Listable(const char *name) {
    return FS_EndsWith(name, ".XI") || FS_EndsWith(name, ".WAV");
}

// Adds the folder's .wav and .xi files, by name, and those of its subfolders when recursive.
static bool Tune_AddFolder(const char *folder, bool recursive, int depth) {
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
        if (snprintf(path, sizeof path, "%s/%s", folder, e->d_name) >= int(sizeof path)) {
            continue;
        }
        int attributes = Dos_GetFileAttributes(path);
        if (attributes == -1) {
            continue;
        }
        if (attributes & Dos_AttrDirectory) {
            if (recursive && depth < 64) {
                ok = ok && Tune_AddFolder(path, recursive, depth + 1);
            }
        } else if (Tune_Listable(e->d_name)) {
            ok = ok && Tune_AddFile(path);
        }
    }
    Dos_CloseDir(dir);
    return ok;
}

// ---- rows ----

struct Tune_Row {
    char *fields[Batch_FieldCount];
};

static struct {
    Tune_Row *rows;
    int count, capacity;
} Rows;

// Splits a line of tab-separated fields into a new row.
static bool Tune_AddRow(char *line) {
    if (Rows.count == Rows.capacity) {
        int grown = Rows.capacity == 0 ? 256 : Rows.capacity * 2;
        Tune_Row *bigger = static_cast<Tune_Row *>(realloc(Rows.rows, sizeof(Tune_Row) * size_t(grown)));
        if (bigger == nullptr) {
            return false;
        }
        Rows.rows = bigger;
        Rows.capacity = grown;
    }
    Tune_Row *row = &Rows.rows[Rows.count++];
    char *p = line;
    for (int i = 0; i < Batch_FieldCount; i++) {
        row->fields[i] = p;
        char *tab = p != nullptr ? strchr(p, '\t') : nullptr;
        if (tab != nullptr) {
            *tab = 0;
            p = tab + 1;
        } else if (p != nullptr) {
            p += strlen(p);
        }
    }
    return true;
}

// Reads a stream of "#FILE index" markers and row lines into rows, each file's in `order`.
static char *Tune_Slurp(FILE *f, size_t *size) {
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *text = static_cast<char *>(malloc(n > 0 ? size_t(n) + 1 : 1));
    if (text == nullptr) {
        return nullptr;
    }
    *size = n > 0 ? fread(text, 1, size_t(n), f) : 0;
    text[*size] = 0;
    return text;
}

// Names are code page 437 bytes: written out as UTF-8.
static void Tune_Text(FILE *out, const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        char utf8[3];
        int n = *p < 0x80 ? (utf8[0] = char(*p), 1) : Cp437_Utf8(Cp437_ToUnicode(*p), utf8);
        fwrite(utf8, 1, size_t(n), out);
    }
}

static size_t Tune_Width(const char *text) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        n++;
    }
    return n;
}

static bool Tune_Numeric(int field) {
    static const bool numeric[Batch_FieldCount] = {false, true,  false, false, true,  true,
                                                   false, false, true,  false, false, false,
                                                   true,  true,  true,  true,  true,  false};
    return numeric[field];
}

static void Tune_PrintCsv(FILE *out) {
    for (int i = 0; i < Batch_FieldCount; i++) {
        fprintf(out, "%s%s", Batch_Fields[i], i + 1 < Batch_FieldCount ? "," : "\n");
    }
    for (int r = 0; r < Rows.count; r++) {
        for (int i = 0; i < Batch_FieldCount; i++) {
            const char *f = Rows.rows[r].fields[i];
            bool quote = strpbrk(f, ",\"") != nullptr || f[0] == ' ';
            if (quote) {
                fputc('"', out);
                for (const char *p = f; *p != 0; p++) {
                    if (*p == '"') {
                        fputc('"', out);
                    }
                    char one[2] = {*p, 0};
                    Tune_Text(out, one);
                }
                fputc('"', out);
            } else {
                Tune_Text(out, f);
            }
            fputc(i + 1 < Batch_FieldCount ? ',' : '\n', out);
        }
    }
}

static void Tune_PrintJson(FILE *out) {
    for (int r = 0; r < Rows.count; r++) {
        fputc('{', out);
        for (int i = 0; i < Batch_FieldCount; i++) {
            const char *f = Rows.rows[r].fields[i];
            fprintf(out, "%s\"%s\": ", i > 0 ? ", " : "", Batch_Fields[i]);
            if (f[0] == 0) {
                fputs("null", out);
            } else if (Tune_Numeric(i) && strcmp(f, "inf") != 0) {
                fputs(f, out);
            } else {
                fputc('"', out);
                for (const char *p = f; *p != 0; p++) {
                    if (*p == '"' || *p == '\\') {
                        fputc('\\', out);
                        fputc(*p, out);
                    } else if (uint8_t(*p) < 0x20) {
                        fprintf(out, "\\u%04x", uint8_t(*p));
                    } else {
                        char one[2] = {*p, 0};
                        Tune_Text(out, one);
                    }
                }
                fputc('"', out);
            }
        }
        fputs("}\n", out);
    }
}

static void Tune_PrintTable(FILE *out) {
    size_t width[Batch_FieldCount];
    for (int i = 0; i < Batch_FieldCount; i++) {
        width[i] = Tune_Width(Batch_Fields[i]);
        for (int r = 0; r < Rows.count; r++) {
            size_t w = Tune_Width(Rows.rows[r].fields[i]);
            width[i] = w > width[i] ? w : width[i];
        }
    }
    for (int r = -1; r < Rows.count; r++) {
        for (int i = 0; i < Batch_FieldCount; i++) {
            const char *f = r < 0 ? Batch_Fields[i] : Rows.rows[r].fields[i];
            size_t pad = width[i] - Tune_Width(f);
            if (Tune_Numeric(i) && r >= 0) {
                fprintf(out, "%*s", int(pad), "");
                Tune_Text(out, f);
            } else {
                Tune_Text(out, f);
                if (i + 1 < Batch_FieldCount) {
                    fprintf(out, "%*s", int(pad), "");
                }
            }
            fputs(i + 1 < Batch_FieldCount ? "  " : "\n", out);
        }
    }
}

// ---- running ----

static void Tune_Progress(int done, int total, std::chrono::steady_clock::time_point start) {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double left = done > 0 ? elapsed / done * (total - done) : 0;
    fprintf(stderr, "\r%d of %d files, %.0f s elapsed, %.0f s left   ", done, total, elapsed,
            left);
    if (done == total) {
        fputc('\n', stderr);
    }
}

// Worker `w` of `jobs` analyses files w, w + jobs, ... into `out`, each file's rows after a line
// "#FILE index status".
static int Tune_Work(int w, int jobs, const Batch_Options *options, FILE *out) {
    int status = 0;
    for (int i = w; i < Files.count; i += jobs) {
        FILE *rows = tmpfile();
        if (rows == nullptr) {
            return 1;
        }
        int result = Batch_File(Files.items[i], options, rows);
        status |= result;
        size_t size;
        char *text = Tune_Slurp(rows, &size);
        fclose(rows);
        fprintf(out, "#FILE %d\n", i);
        if (text != nullptr) {
            fwrite(text, 1, size, out);
            free(text);
        }
        fflush(out);
        Workers_ItemDone();
    }
    return status;
}

int ProgramMain(int argc, char **argv) {
    Batch_Options options = {false, nullptr};
    Tune_Format format = Workers_IsTerminal(1) ? Format_Table : Format_Csv;
    int jobs = Workers_Processors();
    bool recursive = false;
    int firstPath = argc;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0) {
            fputs(Tune_Usage, stdout);
            return 0;
        } else if (strcmp(a, "--version") == 0) {
            puts("harmola-tune 1.0");
            return 0;
        } else if (strcmp(a, "--write") == 0) {
            options.write = true;
        } else if (strcmp(a, "--csv") == 0) {
            format = Format_Csv;
        } else if (strcmp(a, "--json") == 0) {
            format = Format_Json;
        } else if (strcmp(a, "-r") == 0) {
            recursive = true;
        } else if (strcmp(a, "--plot") == 0 && i + 1 < argc) {
            options.plotDir = argv[++i];
        } else if (strcmp(a, "-j") == 0 && i + 1 < argc) {
            char *end;
            long n = strtol(argv[++i], &end, 10);
            if (*end != 0 || n < 1 || n > 1024) {
                fprintf(stderr, "harmola-tune: -j needs a number from 1 to 1024\n%s", Tune_Usage);
                return 2;
            }
            jobs = int(n);
        } else if (strcmp(a, "--") == 0) {
            firstPath = i + 1;
            break;
        } else if (a[0] == '-' && a[1] != 0) {
            fprintf(stderr, "harmola-tune: unknown option %s\n%s", a, Tune_Usage);
            return 2;
        } else {
            firstPath = i;
            break;
        }
    }
    if (firstPath >= argc) {
        fprintf(stderr, "harmola-tune: no file or folder given\n%s", Tune_Usage);
        return 2;
    }
    for (int i = firstPath; i < argc; i++) {
        int attributes = Dos_GetFileAttributes(argv[i]);
        bool ok = attributes != -1 && (attributes & Dos_AttrDirectory)
                      ? Tune_AddFolder(argv[i], recursive, 0)
                      : Tune_AddFile(argv[i]);
        if (!ok) {
            fprintf(stderr, "harmola-tune: out of memory\n");
            return 1;
        }
    }

    char directory[1001];
    snprintf(directory, sizeof directory, "%s", argv[0]);
    char *slash = strrchr(directory, '/');
    *(slash != nullptr ? slash + 1 : directory) = 0;
    if (Batch_Start(directory) != 0) {
        return 1;
    }

    if (jobs > Files.count) {
        jobs = Files.count > 0 ? Files.count : 1;
    }
    FILE **outputs = static_cast<FILE **>(calloc(size_t(jobs), sizeof(FILE *)));
    for (int w = 0; outputs != nullptr && w < jobs; w++) {
        outputs[w] = tmpfile();
        if (outputs[w] == nullptr) {
            fprintf(stderr, "harmola-tune: cannot make a temporary file\n");
            return 1;
        }
    }
    if (outputs == nullptr) {
        return 1;
    }
    bool progress = Workers_IsTerminal(2) != 0;
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (jobs == 1) {
        for (int i = 0; i < Files.count; i++) {
            status |= Tune_Work(i, Files.count, &options, outputs[0]);
            if (progress) {
                Tune_Progress(i + 1, Files.count, start);
            }
        }
    } else {
        int worker = Workers_Start(jobs);
        if (worker >= 0) {
            Workers_Exit(Tune_Work(worker, jobs, &options, outputs[worker]));
        }
        if (worker == -2) {
            fprintf(stderr, "harmola-tune: cannot start the workers\n");
            return 1;
        }
        for (;;) {
            int failed = 0;
            int ended = Workers_WaitOne(200, &failed);
            if (ended == 0) {
                break;
            }
            status |= ended == 1 && failed;
            if (progress) {
                Tune_Progress(Workers_ItemsDone(), Files.count, start);
            }
        }
    }

    // Rows come out in the order of the files, whichever worker analysed them.
    char **texts = static_cast<char **>(calloc(size_t(jobs), sizeof(char *)));
    char **fileStart = static_cast<char **>(calloc(size_t(Files.count) + 1, sizeof(char *)));
    if (texts == nullptr || fileStart == nullptr) {
        return 1;
    }
    for (int w = 0; w < jobs; w++) {
        size_t size;
        texts[w] = Tune_Slurp(outputs[w], &size);
        fclose(outputs[w]);
        for (char *line = texts[w]; line != nullptr && *line != 0;) {
            char *end = strchr(line, '\n');
            if (end != nullptr) {
                *end = 0;
            }
            int index;
            if (sscanf(line, "#FILE %d", &index) == 1 && index >= 0 && index < Files.count) {
                fileStart[index] = end != nullptr ? end + 1 : line + strlen(line);
            }
            line = end != nullptr ? end + 1 : line + strlen(line);
        }
    }
    for (int i = 0; i < Files.count; i++) {
        if (fileStart[i] == nullptr) {
            fprintf(stderr, "harmola-tune: %s was not analysed\n", Files.items[i]);
            status = 1;
            continue;
        }
        // The file's rows run up to the next marker; markers and rows were cut into lines above.
        for (char *line = fileStart[i]; *line != '#' && *line != 0;) {
            char *next = line + strlen(line) + 1;  // before the row's tabs are cut into fields
            if (!Tune_AddRow(line)) {
                fprintf(stderr, "harmola-tune: out of memory\n");
                return 1;
            }
            line = next;
            if (strcmp(Rows.rows[Rows.count - 1].fields[11], "tuned") != 0 &&
                Rows.rows[Rows.count - 1].fields[1][0] == 0) {
                fprintf(stderr, "%s: %s\n", Files.items[i], Rows.rows[Rows.count - 1].fields[11]);
            }
            if (strcmp(Rows.rows[Rows.count - 1].fields[11], "tuned") != 0) {
                status = 1;
            }
        }
    }
    switch (format) {
    case Format_Table:
        Tune_PrintTable(stdout);
        break;
    case Format_Csv:
        Tune_PrintCsv(stdout);
        break;
    case Format_Json:
        Tune_PrintJson(stdout);
        break;
    }
    for (int w = 0; w < jobs; w++) {
        free(texts[w]);
    }
    for (int i = 0; i < Files.count; i++) {
        free(Files.items[i]);
    }
    free(Files.items);
    free(Rows.rows);
    free(texts);
    free(fileStart);
    free(outputs);
    return status;
}
