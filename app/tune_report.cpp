// harmola-tune's report: the rows gathered from the workers, shown as a table, CSV or JSON.
#include "app/tune_report.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

const Report_ColumnInfo Report_Columns[Column_Count] = {{"file", false, false, false},
                                                        {"sample", true, false, false},
                                                        {"name", false, false, false},
                                                        {"kind", false, false, false},
                                                        {"length", true, false, false},
                                                        {"rate", true, false, false},
                                                        {"current_note", false, false, false},
                                                        {"current_dev", false, false, false},
                                                        {"measured_hz", true, false, false},
                                                        {"measured_note", false, false, false},
                                                        {"measured_dev", false, false, false},
                                                        {"measured_cents", true, false, false},
                                                        {"precise_hz", true, true, false},
                                                        {"precise_cents", true, true, false},
                                                        {"uncertainty_cents", true, true, false},
                                                        {"unsure", true, true, false},
                                                        {"octave_changed", true, true, false},
                                                        {"target", false, false, false},
                                                        {"correction_cents", true, false, false},
                                                        {"reference_hz", true, false, true},
                                                        {"verdict", false, false, false},
                                                        {"new_rate", true, false, false},
                                                        {"new_relnote", true, false, false},
                                                        {"new_finetune", true, false, false},
                                                        {"harmonics", true, false, false},
                                                        {"margin_db", true, false, false},
                                                        {"written", false, false, false},
                                                        {"loop_start", true, false, false},
                                                        {"loop_end", true, false, false},
                                                        {"loop_type", false, false, false},
                                                        {"root_key", false, false, false},
                                                        {"root_cents", true, false, false}};

// The columns printed, in order.
static struct {
    int at[Column_Count];
    int count;
} Shown;

struct Report_Row {
    const char *fields[Column_Count];
};

static struct {
    Report_Row *rows;
    int count, capacity;
} Rows;

char *Report_AddRow(char *fields, const char *end) {
    const char *starts[Column_Count];
    char *p = fields;
    for (const char *&start : starts) {
        char *nul = p < end ? static_cast<char *>(memchr(p, 0, size_t(end - p))) : nullptr;
        if (nul == nullptr) {
            return nullptr;
        }
        start = p;
        p = nul + 1;
    }
    if (Rows.count == Rows.capacity) {
        int grown = Rows.capacity == 0 ? 256 : Rows.capacity * 2;
        Report_Row *bigger =
            static_cast<Report_Row *>(realloc(Rows.rows, sizeof(Report_Row) * size_t(grown)));
        if (bigger == nullptr) {
            return nullptr;
        }
        Rows.rows = bigger;
        Rows.capacity = grown;
    }
    Report_Row *row = &Rows.rows[Rows.count++];
    memcpy(row->fields, starts, sizeof starts);
    return p;
}

int Report_RowCount() { return Rows.count; }

const char *Report_Field(int row, Report_Column column) { return Rows.rows[row].fields[column]; }

void Report_SetField(int row, Report_Column column, const char *text) {
    Rows.rows[row].fields[column] = text;
}

void Report_Release() {
    free(Rows.rows);
    Rows.rows = nullptr;
    Rows.count = Rows.capacity = 0;
}

// How a field's bytes are written. A sample's name holds code page 437 bytes, written as the
// UTF-8 of what the screen shows; every other field (a path above all) goes out byte for byte.
// A control byte never reaches a terminal raw: the table and CSV show it as \xHH, JSON as
// \u00HH.
enum Report_Style { Style_Table, Style_Csv, Style_Json };

static bool Report_IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

static void Report_Byte(FILE *out, uint8_t c, bool cp437, Report_Style style) {
    if (Report_IsControl(c)) {
        fprintf(out, style == Style_Json ? "\\u%04x" : "\\x%02x", c);
    } else if (style == Style_Json && (c == '"' || c == '\\')) {
        fputc('\\', out);
        fputc(c, out);
    } else if (style == Style_Csv && c == '"') {
        fputs("\"\"", out);
    } else if (cp437 && c >= 0x80) {
        char utf8[3];
        int n = Cp437_Utf8(Cp437_ToUnicode(c), utf8);
        fwrite(utf8, 1, size_t(n), out);
    } else {
        fputc(c, out);
    }
}

static void Report_Text(FILE *out, const char *text, bool cp437, Report_Style style) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        Report_Byte(out, *p, cp437, style);
    }
}

// A field in CSV: quoted when it holds a comma or a quote or starts with a blank.
static void Report_CsvField(FILE *out, const char *f, bool cp437) {
    bool quote = strpbrk(f, ",\"") != nullptr || f[0] == ' ';
    if (quote) {
        fputc('"', out);
    }
    Report_Text(out, f, cp437, Style_Csv);
    if (quote) {
        fputc('"', out);
    }
}

static void Report_PrintCsv(FILE *out) {
    for (int k = 0; k < Shown.count; k++) {
        fprintf(out, "%s%s", Report_Columns[Shown.at[k]].Name, k + 1 < Shown.count ? "," : "\n");
    }
    for (int r = 0; r < Rows.count; r++) {
        for (int k = 0; k < Shown.count; k++) {
            int i = Shown.at[k];
            Report_CsvField(out, Rows.rows[r].fields[i], i == Column_Name);
            fputc(k + 1 < Shown.count ? ',' : '\n', out);
        }
    }
}

static void Report_PrintJson(FILE *out) {
    for (int r = 0; r < Rows.count; r++) {
        fputc('{', out);
        for (int k = 0; k < Shown.count; k++) {
            int i = Shown.at[k];
            const char *f = Rows.rows[r].fields[i];
            fprintf(out, "%s\"%s\": ", k > 0 ? ", " : "", Report_Columns[i].Name);
            if (f[0] == 0) {
                fputs("null", out);
            } else if (Report_Columns[i].Numeric && strcmp(f, "inf") != 0) {
                fputs(f, out);
            } else {
                fputc('"', out);
                Report_Text(out, f, i == Column_Name, Style_Json);
                fputc('"', out);
            }
        }
        fputs("}\n", out);
    }
}

// Columns a field takes on a terminal: one a character (a code page 437 byte, or a UTF-8
// sequence of a path), four an escaped control byte.
static size_t Report_Width(const char *text, bool cp437) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        if (Report_IsControl(*p)) {
            n += 4;
        } else if (cp437 || (*p & 0xC0) != 0x80) {
            n++;
        }
    }
    return n;
}

static void Report_PrintTable(FILE *out) {
    size_t width[Column_Count];
    for (int i = 0; i < Column_Count; i++) {
        width[i] = Report_Width(Report_Columns[i].Name, false);
        for (int r = 0; r < Rows.count; r++) {
            size_t w = Report_Width(Rows.rows[r].fields[i], i == Column_Name);
            width[i] = w > width[i] ? w : width[i];
        }
    }
    for (int r = -1; r < Rows.count; r++) {
        for (int k = 0; k < Shown.count; k++) {
            int i = Shown.at[k];
            bool last = k + 1 == Shown.count;
            const char *f = r < 0 ? Report_Columns[i].Name : Rows.rows[r].fields[i];
            bool cp437 = r >= 0 && i == Column_Name;
            int pad = int(width[i] - Report_Width(f, cp437));
            if (Report_Columns[i].Numeric && r >= 0) {
                fprintf(out, "%*s", pad, "");
                Report_Text(out, f, cp437, Style_Table);
            } else {
                Report_Text(out, f, cp437, Style_Table);
                if (!last) {
                    fprintf(out, "%*s", pad, "");
                }
            }
            fputs(last ? "\n" : "  ", out);
        }
    }
}

void Report_Print(Report_Format format, bool precise, bool reference, FILE *out) {
    Shown.count = 0;
    for (int i = 0; i < Column_Count; i++) {
        if ((precise || !Report_Columns[i].Precise) &&
            (reference || !Report_Columns[i].Reference)) {
            Shown.at[Shown.count++] = i;
        }
    }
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
