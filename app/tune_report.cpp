// harmola-tune's report: the rows gathered from the workers, shown as a table, CSV or JSON.
#include "app/tune_report.h"

#include <cstdarg>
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
                                                        {"new_root_key", false, false, false},
                                                        {"new_root_cents", true, false, false},
                                                        {"harmonics", true, false, false},
                                                        {"margin_db", true, false, false},
                                                        {"level_db", true, false, false},
                                                        {"aperiodicity", true, false, false},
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

// The report's bytes gather here and go out in large writes: a row is many small pieces.
static struct {
    FILE *file;
    char bytes[1 << 16];
    size_t count;
} Report_Out;

static void Report_Flush() {
    if (Report_Out.count > 0) {
        fwrite(Report_Out.bytes, 1, Report_Out.count, Report_Out.file);
        Report_Out.count = 0;
    }
}

static void Report_Write(const void *bytes, size_t n) {
    if (n > sizeof Report_Out.bytes - Report_Out.count) {
        Report_Flush();
        if (n > sizeof Report_Out.bytes) {
            fwrite(bytes, 1, n, Report_Out.file);
            return;
        }
    }
    memcpy(Report_Out.bytes + Report_Out.count, bytes, n);
    Report_Out.count += n;
}

static void Report_Char(char c) { Report_Write(&c, 1); }

static void Report_Puts(const char *text) { Report_Write(text, strlen(text)); }

static void Report_Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Report_Format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= int(sizeof text)) { // longer than any piece of a row: straight through
        Report_Flush();
        va_start(args, format);
        vfprintf(Report_Out.file, format, args);
        va_end(args);
    } else if (n > 0) {
        Report_Write(text, size_t(n));
    }
}

// How a field's bytes are written. A sample's name holds code page 437 bytes, written as the
// UTF-8 of what the screen shows; every other field (a path above all) goes out byte for byte,
// but for what each format must escape. On a terminal no control byte is written raw.
enum Report_Style { Style_Table, Style_Csv, Style_Json };

// CSV keeps a line break or a tab of a field (quoted, as RFC 4180 allows) unless the output is
// a terminal; every other control byte is \xHH.
static bool Report_Escaped;

static bool Report_IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// The length of the valid UTF-8 sequence at p (1 to 4), or 0 when p starts none.
static int Report_Utf8Length(const unsigned char *p) {
    if (p[0] < 0x80) {
        return 1;
    }
    int n = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
            : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
            : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                           : 0;
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    // Neither overlong forms, nor surrogates, nor beyond U+10FFFF.
    if ((n == 3 && p[0] == 0xE0 && p[1] < 0xA0) || (n == 3 && p[0] == 0xED && p[1] >= 0xA0) ||
        (n == 4 && p[0] == 0xF0 && p[1] < 0x90) || (n == 4 && p[0] == 0xF4 && p[1] >= 0x90)) {
        return 0;
    }
    return n;
}

// How many bytes at p, a byte that is not 0, go out as they are in the style: 0 when its byte
// needs escaping or converting.
static int Report_Raw(const unsigned char *p, bool cp437, Report_Style style) {
    unsigned char c = *p;
    if (cp437 && c >= 0x80) {
        return 0;
    }
    if (style == Style_Json) {
        return c == '"' || c == '\\' || Report_IsControl(c) ? 0 : Report_Utf8Length(p);
    }
    if (Report_IsControl(c) &&
        (style == Style_Table || Report_Escaped || !(c == '\n' || c == '\r' || c == '\t'))) {
        return 0;
    }
    return style == Style_Csv && c == '"' ? 0 : 1;
}

static void Report_Text(const char *text, bool cp437, Report_Style style) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        // A run of bytes that go out as they are, in one write.
        const unsigned char *run = p;
        for (int n; *p != 0 && (n = Report_Raw(p, cp437, style)) > 0;) {
            p += n;
        }
        if (p > run) {
            Report_Write(run, size_t(p - run));
        }
        if (*p == 0) {
            break;
        }
        // The byte that does not go out as it is.
        unsigned char c = *p;
        if (cp437 && c >= 0x80) {
            char utf8[3];
            int n = Cp437_Utf8(Cp437_ToUnicode(c), utf8);
            Report_Write(utf8, size_t(n));
        } else if (style == Style_Json) {
            if (c == '"' || c == '\\') {
                Report_Char('\\');
                Report_Char(c);
            } else if (Report_IsControl(c)) {
                Report_Format("\\u%04x", c);
            } else {                           // no valid UTF-8 starts here
                Report_Format("\\\\x%02x", c); // the text \xHH: the name stays recoverable
            }
        } else if (style == Style_Csv && c == '"') {
            Report_Puts("\"\"");
        } else { // a control byte
            Report_Format("\\x%02x", c);
        }
    }
}

// A field in CSV: quoted when it holds a comma, a quote or a line break, or starts or ends
// with a blank.
static void Report_CsvField(const char *f, bool cp437) {
    size_t n = strlen(f);
    bool quote = strpbrk(f, ",\"\r\n") != nullptr || (n > 0 && (f[0] == ' ' || f[n - 1] == ' '));
    if (quote) {
        Report_Char('"');
    }
    Report_Text(f, cp437, Style_Csv);
    if (quote) {
        Report_Char('"');
    }
}

static void Report_PrintCsv(bool header) {
    for (int k = 0; header && k < Shown.count; k++) {
        Report_Format("%s%s", Report_Columns[Shown.at[k]].Name, k + 1 < Shown.count ? "," : "\n");
    }
    for (int r = 0; r < Rows.count; r++) {
        for (int k = 0; k < Shown.count; k++) {
            int i = Shown.at[k];
            Report_CsvField(Rows.rows[r].fields[i], i == Column_Name);
            Report_Char(k + 1 < Shown.count ? ',' : '\n');
        }
    }
}

// Whether the text is a number as JSON writes one.
static bool Report_JsonNumber(const char *f) {
    const char *p = f;
    p += *p == '-';
    if (*p == '0') {
        p++;
    } else if (*p >= '1' && *p <= '9') {
        while (*p >= '0' && *p <= '9') {
            p++;
        }
    } else {
        return false;
    }
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9') {
            return false;
        }
        while (*p >= '0' && *p <= '9') {
            p++;
        }
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        p += *p == '+' || *p == '-';
        if (*p < '0' || *p > '9') {
            return false;
        }
        while (*p >= '0' && *p <= '9') {
            p++;
        }
    }
    return *p == 0;
}

// The "written" field says yes, or how the root key went in.
static bool Report_WasWritten(const char *f) {
    return strcmp(f, "yes") == 0 || strcmp(f, "root key set") == 0 ||
           strcmp(f, "root key added") == 0;
}

static void Report_JsonString(const char *f, bool cp437) {
    Report_Char('"');
    Report_Text(f, cp437, Style_Json);
    Report_Char('"');
}

// A deviation as the screens write it, a sign and three digits.
static bool Report_Deviation(const char *f, long *value) {
    if ((f[0] != '+' && f[0] != '-') || f[1] < '0' || f[1] > '9') {
        return false;
    }
    char *end;
    *value = strtol(f, &end, 10);
    return *end == 0;
}

static void Report_PrintJson() {
    long deviation;
    for (int r = 0; r < Rows.count; r++) {
        Report_Char('{');
        for (int k = 0; k < Shown.count; k++) {
            int i = Shown.at[k];
            const char *f = Rows.rows[r].fields[i];
            Report_Format("%s\"%s\": ", k > 0 ? ", " : "", Report_Columns[i].Name);
            if (i == Column_Written) {
                // A boolean, and what was written or why nothing was, when there is more to say.
                bool written = Report_WasWritten(f);
                Report_Puts(written ? "true, \"write_detail\": " : "false, \"write_detail\": ");
                if (strcmp(f, "yes") == 0 || strcmp(f, "no") == 0 || f[0] == 0) {
                    Report_Puts("null");
                } else {
                    // "no (REASON)" gives its reason.
                    size_t n = strlen(f);
                    bool reason = strncmp(f, "no (", 4) == 0 && f[n - 1] == ')';
                    char *detail = reason ? strndup(f + 4, n - 5) : nullptr;
                    Report_JsonString(detail != nullptr ? detail : f, false);
                    free(detail);
                }
            } else if (f[0] == 0) {
                Report_Puts("null");
            } else if (strcmp(f, "true") == 0 || strcmp(f, "false") == 0) {
                Report_Puts(f);
            } else if (Report_Columns[i].Numeric && Report_JsonNumber(f)) {
                Report_Puts(f);
            } else if ((i == Column_CurrentDev || i == Column_MeasuredDev) &&
                       Report_Deviation(f, &deviation)) {
                Report_Format("%ld", deviation); // "+004" is 4
            } else {
                Report_JsonString(f, i == Column_Name);
            }
        }
        Report_Puts("}\n");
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

// The tail of the path that fits `width` columns with the "…" before it.
static const char *Report_Tail(const char *text, size_t width) {
    const char *p = text;
    while (*p != 0 && Report_Width(p, false) + 1 > width) {
        p++;
        while ((uint8_t(*p) & 0xC0) == 0x80) {
            p++; // never into a character
        }
    }
    return p;
}

// The table's columns: a column of the report, or in the compact table one of its own headings.
struct Report_TableColumn {
    int Column;
    const char *Heading;
};

static void Report_Cell(const char *f, bool cp437, bool numeric, size_t width, bool last) {
    int pad = int(width) - int(Report_Width(f, cp437));
    pad = pad > 0 ? pad : 0;
    if (numeric) {
        Report_Format("%*s", pad, "");
        Report_Text(f, cp437, Style_Table);
    } else {
        Report_Text(f, cp437, Style_Table);
        if (!last) {
            Report_Format("%*s", pad, "");
        }
    }
    Report_Puts(last ? "\n" : "  ");
}

// A cell's text as the compact table shows it: frequencies to a thousandth of a hertz.
static const char *Report_Compact(int column, const char *f, char *buffer, size_t size) {
    if (column == Column_MeasuredHz && Report_JsonNumber(f)) {
        snprintf(buffer, size, "%.3f", strtod(f, nullptr));
        return buffer;
    }
    return f;
}

static void Report_PrintTable(const Report_Layout *layout) {
    Report_TableColumn columns[Column_Count + 1];
    int count = 0;
    if (layout->Wide) {
        for (int k = 0; k < Shown.count; k++) {
            columns[count++] = {Shown.at[k], Report_Columns[Shown.at[k]].Name};
        }
    } else {
        static const Report_TableColumn compact[] = {{Column_File, "file"},
                                                     {Column_Sample, "smp"},
                                                     {Column_CurrentNote, "now"},
                                                     {Column_MeasuredHz, "measured Hz"},
                                                     {Column_MeasuredCents, "cents"},
                                                     {Column_Verdict, "verdict"},
                                                     {Column_CorrectionCents, "correction"}};
        for (const Report_TableColumn &c : compact) {
            columns[count++] = c;
        }
        if (layout->Writes) {
            columns[count++] = {Column_Written, "written"};
        }
    }
    char buffer[64];
    size_t width[Column_Count + 1] = {};
    size_t others = 0;
    for (int k = 0; k < count; k++) {
        int i = columns[k].Column;
        width[k] = layout->Header ? Report_Width(columns[k].Heading, false) : 0;
        for (int r = 0; r < Rows.count; r++) {
            const char *f = Rows.rows[r].fields[i];
            if (!layout->Wide) {
                f = Report_Compact(i, f, buffer, sizeof buffer);
            }
            size_t w = Report_Width(f, i == Column_Name);
            width[k] = w > width[k] ? w : width[k];
        }
        others += i == Column_File ? 0 : width[k] + 2;
    }
    // The compact table fits the terminal: the file names give way, down to 12 columns.
    size_t fileWidth = width[0];
    if (!layout->Wide && layout->Width > 0) {
        size_t room = size_t(layout->Width) > others + 12 ? size_t(layout->Width) - others : 12;
        fileWidth = fileWidth < room ? fileWidth : room;
    }
    for (int r = layout->Header ? -1 : 0; r < Rows.count; r++) {
        for (int k = 0; k < count; k++) {
            int i = columns[k].Column;
            bool last = k + 1 == count;
            bool cp437 = r >= 0 && i == Column_Name;
            const char *f = r < 0 ? columns[k].Heading : Rows.rows[r].fields[i];
            if (r >= 0 && !layout->Wide) {
                f = Report_Compact(i, f, buffer, sizeof buffer);
            }
            bool numeric = Report_Columns[i].Numeric && r >= 0;
            if (i == Column_File && !layout->Wide) {
                if (Report_Width(f, false) > fileWidth) {
                    Report_Puts("\xE2\x80\xA6"); // the file name's start is cut off
                    Report_Cell(Report_Tail(f, fileWidth), false, false, fileWidth - 1, last);
                } else {
                    Report_Cell(f, false, false, fileWidth, last);
                }
            } else {
                Report_Cell(f, cp437, numeric, width[k], last);
            }
        }
    }
}

void Report_Print(const Report_Layout *layout, FILE *out) {
    Report_Out.file = out;
    Report_Out.count = 0;
    Shown.count = 0;
    for (int i = 0; i < Column_Count; i++) {
        if ((layout->Precise || !Report_Columns[i].Precise) &&
            (layout->Reference || !Report_Columns[i].Reference)) {
            Shown.at[Shown.count++] = i;
        }
    }
    Report_Escaped = layout->Terminal;
    switch (layout->Format) {
    case Format_Table:
        Report_PrintTable(layout);
        break;
    case Format_Csv:
        Report_PrintCsv(layout->Header);
        break;
    case Format_Json:
        Report_PrintJson();
        break;
    }
    Report_Flush();
}
