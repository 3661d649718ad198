// harmola-tune's report: the rows gathered from the workers, shown as a table, CSV or JSON.
#include "app/tune_report.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

const Report_ColumnInfo Report_Columns[Column_Count] = {
    {"file", false, false, false},
    {"sample", true, false, false},
    {"name", false, false, false},
    {"kind", false, false, false},
    {"length", true, false, false},
    {"rate", true, false, false},
    {"current_note", false, false, false},
    {"current_dev", false, false, false},
    {"plays_hz", true, false, false},
    {"plays_note", false, false, false},
    {"plays_cents", true, false, false},
    {"answer", false, false, false},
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
    {"change_cents", true, false, false},
    {"reference_hz", true, false, true},
    {"verdict", false, false, false},
    {"new_rate", true, false, false},
    {"new_relnote", true, false, false},
    {"new_finetune", true, false, false},
    {"played_residual_cents", true, false, false},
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

// Whether a character takes two columns on a terminal: the wide and full-width blocks of East
// Asian scripts, and the pictographs that terminals draw wide.
static bool Report_IsWide(uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Whether a character is drawn over the one before it (a combining mark), taking no column.
static bool Report_IsCombining(uint32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D;
}

// The bytes of the character at p (a byte that is not 0) and the columns it takes on a terminal:
// a code page 437 byte one, an escaped control byte four, a UTF-8 sequence of a path by its
// character, a byte that starts none one.
static int Report_Glyph(const unsigned char *p, bool cp437, size_t *columns) {
    if (Report_IsControl(*p)) {
        *columns = 4;
        return 1;
    }
    int n = cp437 ? 1 : Report_Utf8Length(p);
    if (n <= 1) {
        *columns = 1;
        return 1;
    }
    uint32_t c = p[0] & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        c = c << 6 | (p[i] & 0x3F);
    }
    *columns = Report_IsWide(c) ? 2 : (Report_IsCombining(c) ? 0 : 1);
    return n;
}

// Columns a field takes on a terminal.
static size_t Report_Width(const char *text, bool cp437) {
    size_t n = 0, w;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0;) {
        p += Report_Glyph(p, cp437, &w);
        n += w;
    }
    return n;
}

// The bytes of the longest start of the text that fits `width` columns; *used the columns.
static size_t Report_Head(const char *text, size_t width, size_t *used) {
    const unsigned char *start = reinterpret_cast<const unsigned char *>(text), *p = start;
    size_t w;
    *used = 0;
    for (int n; *p != 0; p += n) {
        n = Report_Glyph(p, false, &w);
        if (*used + w > width) {
            break;
        }
        *used += w;
    }
    return size_t(p - start);
}

// The longest end of the text that fits `width` columns.
static const char *Report_Tail(const char *text, size_t width) {
    const char *p = text;
    while (*p != 0 && Report_Width(p, false) > width) {
        size_t w;
        p += Report_Glyph(reinterpret_cast<const unsigned char *>(p), false, &w);
    }
    return p;
}

// Where a path's last folder and file name start; the path itself when it has no folder above.
static const char *Report_LastTwo(const char *path) {
    const char *last = strrchr(path, '/');
    if (last == nullptr) {
        return path;
    }
    const char *p = last;
    while (p > path && p[-1] != '/') {
        p--;
    }
    return p > path ? p : path;
}

static const char Report_Ellipsis[] = "\xE2\x80\xA6";

// A path in `width` columns, padded unless last: whole when it fits, else cut in the middle so
// that its start and its last folder and file name stay ("lib/…/Soft/C4.wav"); when those do
// not fit, its start and the file name ("lib/…/C4.wav"); when even that does not, the middle of
// the whole, keeping the name's ending.
static void Report_Path(const char *path, size_t width, bool last) {
    size_t shown = Report_Width(path, false);
    if (shown <= width) {
        Report_Text(path, false, Style_Table);
    } else {
        size_t keep = width > 1 ? width - 1 : 0; // the columns besides the "…"
        // What stays whole: the last folder and the file name, else the file name.
        const char *tail = Report_LastTwo(path);
        size_t tailWidth = Report_Width(tail, false);
        if (!(tail > path && tailWidth < keep)) {
            const char *slash = strrchr(path, '/');
            tail = slash != nullptr ? slash : path;
            tailWidth = Report_Width(tail, false);
        }
        bool whole = tail > path && tailWidth < keep;
        size_t headWidth = whole ? keep - tailWidth : keep / 3;
        size_t used;
        size_t head = Report_Head(path, headWidth, &used);
        const char *end = whole ? tail : Report_Tail(path, keep - used);
        head = head < size_t(end - path) ? head : size_t(end - path);
        char *start = strndup(path, head);
        if (start != nullptr) {
            Report_Text(start, false, Style_Table);
            free(start);
        }
        Report_Puts(Report_Ellipsis);
        Report_Text(end, false, Style_Table);
        shown = used + 1 + Report_Width(end, false);
    }
    if (!last) {
        Report_Format("%*s", shown < width ? int(width - shown) : 0, "");
    }
    Report_Puts(last ? "\n" : "  ");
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

// A verdict or a "written" longer than this goes below the compact table as a numbered note,
// so that one file's long message does not widen every row.
static const size_t Report_LongestCell = 14;

// The notes below the compact table: per row, the number of its verdict's and its "written"'s
// note (0 for none), and the texts in their order.
static struct {
    int (*number)[2];
    const char **texts;
    int count;
} Notes;

static bool Report_IsNoted(int column) {
    return column == Column_Verdict || column == Column_Written;
}

// Numbers the long verdicts and "written"s; a text already noted keeps its number. False when
// out of memory (the cells then show their whole text).
static bool Report_MakeNotes() {
    Notes.number = static_cast<int(*)[2]>(calloc(size_t(Rows.count) + 1, sizeof *Notes.number));
    Notes.texts = static_cast<const char **>(malloc(sizeof(char *) * (2 * size_t(Rows.count) + 1)));
    Notes.count = 0;
    if (Notes.number == nullptr || Notes.texts == nullptr) {
        return false;
    }
    for (int r = 0; r < Rows.count; r++) {
        for (int k = 0; k < 2; k++) {
            const char *f = Rows.rows[r].fields[k == 0 ? Column_Verdict : Column_Written];
            if (Report_Width(f, false) <= Report_LongestCell) {
                continue;
            }
            int n = 0;
            while (n < Notes.count && strcmp(Notes.texts[n], f) != 0) {
                n++;
            }
            if (n == Notes.count) {
                Notes.texts[Notes.count++] = f;
            }
            Notes.number[r][k] = n + 1;
        }
    }
    return true;
}

static void Report_ReleaseNotes() {
    free(Notes.number);
    free(Notes.texts);
    Notes = {};
}

// A cell's text as the compact table shows it: the note played now with its cents, frequencies
// to a tenth of a hertz, cents with their sign, a long message as the number of its note.
static const char *Report_Compact(int row, int column, char *buffer, size_t size) {
    const char *f = Rows.rows[row].fields[column];
    bool number = Report_JsonNumber(f);
    if (column == Column_PlaysNote) {
        const char *cents = Rows.rows[row].fields[Column_PlaysCents];
        if (f[0] != 0 && Report_JsonNumber(cents)) {
            snprintf(buffer, size, "%s %+.1f", f, strtod(cents, nullptr));
            return buffer;
        }
    } else if (column == Column_PlaysHz && number) {
        snprintf(buffer, size, "%.1f", strtod(f, nullptr));
        return buffer;
    } else if (column == Column_ChangeCents && number) {
        snprintf(buffer, size, "%+.1f", strtod(f, nullptr));
        return buffer;
    } else if (Report_IsNoted(column) && Notes.number != nullptr &&
               Notes.number[row][column == Column_Verdict ? 0 : 1] > 0) {
        snprintf(buffer, size, "[%d]", Notes.number[row][column == Column_Verdict ? 0 : 1]);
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
        columns[count++] = {Column_File, "file"};
        columns[count++] = {Column_Sample, "smp"};
        columns[count++] = {Column_PlaysNote, "plays"};
        columns[count++] = {Column_PlaysHz, layout->Precise ? "precise Hz" : "exact Hz"};
        if (layout->Target) {
            columns[count++] = {Column_Target, "target"};
        }
        columns[count++] = {Column_ChangeCents, "change"};
        columns[count++] = {Column_Verdict, "verdict"};
        if (layout->Writes) {
            columns[count++] = {Column_Written, "written"};
        }
        Report_MakeNotes();
    }
    char buffer[64];
    size_t width[Column_Count + 1] = {};
    size_t others = 0;
    for (int k = 0; k < count; k++) {
        int i = columns[k].Column;
        width[k] = layout->Header ? Report_Width(columns[k].Heading, false) : 0;
        for (int r = 0; r < Rows.count; r++) {
            const char *f =
                layout->Wide ? Rows.rows[r].fields[i] : Report_Compact(r, i, buffer, sizeof buffer);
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
                f = Report_Compact(r, i, buffer, sizeof buffer);
            }
            bool numeric = Report_Columns[i].Numeric && r >= 0;
            if (i == Column_File && !layout->Wide) {
                Report_Path(f, fileWidth, last);
            } else {
                Report_Cell(f, cp437, numeric, width[k], last);
            }
        }
    }
    for (int n = 0; n < Notes.count; n++) {
        Report_Format("[%d] ", n + 1);
        Report_Text(Notes.texts[n], false, Style_Table);
        Report_Char('\n');
    }
    Report_ReleaseNotes();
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
