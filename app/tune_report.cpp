// harmola-tune's report: the rows gathered from the workers, shown as a table, CSV or JSON.
#include "app/tune_report.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

const Report_ColumnInfo Report_Columns[Column_Count] = {
    {"file", false},          {"sample", true},        {"name", false},
    {"kind", false},          {"length", true},        {"rate", true},
    {"current_note", false},  {"current_dev", false},  {"measured_hz", true},
    {"measured_note", false}, {"measured_dev", false}, {"verdict", false},
    {"new_rate", true},       {"new_relnote", true},   {"new_finetune", true},
    {"harmonics", true},      {"margin_db", true},     {"written", false}};

struct Report_Row {
    const char *fields[Column_Count];
};

static struct {
    Report_Row *rows;
    int count, capacity;
} Rows;

bool Report_AddRow(char *line) {
    if (Rows.count == Rows.capacity) {
        int grown = Rows.capacity == 0 ? 256 : Rows.capacity * 2;
        Report_Row *bigger =
            static_cast<Report_Row *>(realloc(Rows.rows, sizeof(Report_Row) * size_t(grown)));
        if (bigger == nullptr) {
            return false;
        }
        Rows.rows = bigger;
        Rows.capacity = grown;
    }
    Report_Row *row = &Rows.rows[Rows.count++];
    char *p = line;
    for (int i = 0; i < Column_Count; i++) {
        row->fields[i] = p;
        char *tab = strchr(p, '\t');
        if (tab != nullptr) {
            *tab = 0;
            p = tab + 1;
        } else {
            p += strlen(p);
        }
    }
    return true;
}

int Report_RowCount() { return Rows.count; }

const char *Report_Field(int row, Report_Column column) { return Rows.rows[row].fields[column]; }

void Report_Release() {
    free(Rows.rows);
    Rows.rows = nullptr;
    Rows.count = Rows.capacity = 0;
}

// Names are code page 437 bytes: written out as UTF-8.
static void Report_Text(FILE *out, const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        char utf8[3];
        int n = *p < 0x80 ? (utf8[0] = char(*p), 1) : Cp437_Utf8(Cp437_ToUnicode(*p), utf8);
        fwrite(utf8, 1, size_t(n), out);
    }
}

static void Report_Char(FILE *out, char c) {
    char one[2] = {c, 0};
    Report_Text(out, one);
}

// A field in CSV: quoted when it holds a comma or a quote or starts with a blank.
static void Report_CsvField(FILE *out, const char *f) {
    if (strpbrk(f, ",\"") == nullptr && f[0] != ' ') {
        Report_Text(out, f);
        return;
    }
    fputc('"', out);
    for (const char *p = f; *p != 0; p++) {
        if (*p == '"') {
            fputc('"', out);
        }
        Report_Char(out, *p);
    }
    fputc('"', out);
}

static void Report_PrintCsv(FILE *out) {
    for (int i = 0; i < Column_Count; i++) {
        fprintf(out, "%s%s", Report_Columns[i].Name, i + 1 < Column_Count ? "," : "\n");
    }
    for (int r = 0; r < Rows.count; r++) {
        for (int i = 0; i < Column_Count; i++) {
            Report_CsvField(out, Rows.rows[r].fields[i]);
            fputc(i + 1 < Column_Count ? ',' : '\n', out);
        }
    }
}

static void Report_JsonString(FILE *out, const char *f) {
    fputc('"', out);
    for (const char *p = f; *p != 0; p++) {
        if (*p == '"' || *p == '\\') {
            fputc('\\', out);
            fputc(*p, out);
        } else if (uint8_t(*p) < 0x20) {
            fprintf(out, "\\u%04x", uint8_t(*p));
        } else {
            Report_Char(out, *p);
        }
    }
    fputc('"', out);
}

static void Report_PrintJson(FILE *out) {
    for (int r = 0; r < Rows.count; r++) {
        fputc('{', out);
        for (int i = 0; i < Column_Count; i++) {
            const char *f = Rows.rows[r].fields[i];
            fprintf(out, "%s\"%s\": ", i > 0 ? ", " : "", Report_Columns[i].Name);
            if (f[0] == 0) {
                fputs("null", out);
            } else if (Report_Columns[i].Numeric && strcmp(f, "inf") != 0) {
                fputs(f, out);
            } else {
                Report_JsonString(out, f);
            }
        }
        fputs("}\n", out);
    }
}

// Characters a field takes on a terminal: one a byte, as each code page 437 byte is one.
static size_t Report_Width(const char *text) { return strlen(text); }

static void Report_PrintTable(FILE *out) {
    size_t width[Column_Count];
    for (int i = 0; i < Column_Count; i++) {
        width[i] = Report_Width(Report_Columns[i].Name);
        for (int r = 0; r < Rows.count; r++) {
            size_t w = Report_Width(Rows.rows[r].fields[i]);
            width[i] = w > width[i] ? w : width[i];
        }
    }
    for (int r = -1; r < Rows.count; r++) {
        for (int i = 0; i < Column_Count; i++) {
            const char *f = r < 0 ? Report_Columns[i].Name : Rows.rows[r].fields[i];
            int pad = int(width[i] - Report_Width(f));
            if (Report_Columns[i].Numeric && r >= 0) {
                fprintf(out, "%*s", pad, "");
                Report_Text(out, f);
            } else {
                Report_Text(out, f);
                if (i + 1 < Column_Count) {
                    fprintf(out, "%*s", pad, "");
                }
            }
            fputs(i + 1 < Column_Count ? "  " : "\n", out);
        }
    }
}

void Report_Print(Report_Format format, FILE *out) {
    switch (format) {
    case Format_Table:
        Report_PrintTable(out);
        break;
    case Format_Csv:
        Report_PrintCsv(out);
        break;
    case Format_Json:
        Report_PrintJson(out);
        break;
    }
}
