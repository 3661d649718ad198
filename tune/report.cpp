// harmola-tune's report: the rows gathered from the workers, shown as a table, CSV or JSON.
#include "tune/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/readout.h"
#include "analysis/tune.h"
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
    {"inharmonicity", true, true, false},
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
    {"root_cents", true, false, false},
    {"loop_hz", true, false, false},
    {"loop_cents_from_body", true, false, false},
    {"loop_differs", true, false, false},
    {"loop_periods", true, false, false},
    {"suggested_loop_end", true, false, false},
    {"name_note", false, false, false},
    {"name_disagrees", true, false, false},
    {"instrument", true, false, false},
    {"detail", false, false, false}};

// Whether a row is a bank's: the bank's columns are shown only then.
static bool Report_AnyBank();

// The columns printed, in order.
static struct {
    int at[Column_Count];
    int count;
} Shown;

static struct {
    Report_Row *rows;
    int count, capacity;
} Rows;

// A text of a row as the record carries it.
static bool Report_PutText(FILE *out, const char *text) {
    uint32_t length = uint32_t(strlen(text));
    return fwrite(&length, sizeof length, 1, out) == 1 &&
           fwrite(text, 1, length + 1, out) == length + 1;
}

bool Report_PutRow(FILE *out, const Report_Row *row) {
    Report_Row copy = *row;
    copy.File = copy.Message = copy.Reason = nullptr;
    return fwrite(&copy, sizeof copy, 1, out) == 1 &&
           Report_PutText(out, row->File != nullptr ? row->File : "") &&
           Report_PutText(out, row->Message != nullptr ? row->Message : "");
}

static bool Report_TakeText(char **at, const char *end, const char **text) {
    uint32_t length;
    if (size_t(end - *at) < sizeof length) {
        return false;
    }
    memcpy(&length, *at, sizeof length);
    char *bytes = *at + sizeof length;
    // Its bytes, all there, with no NUL but the one that ends them.
    if (size_t(end - bytes) <= length || bytes[length] != 0 ||
        memchr(bytes, 0, length) != nullptr) {
        return false;
    }
    *text = bytes;
    *at = bytes + length + 1;
    return true;
}

bool Report_TakeRow(char **at, const char *end, Report_Row *row) {
    if (size_t(end - *at) < sizeof *row) {
        return false;
    }
    memcpy(row, *at, sizeof *row);
    *at += sizeof *row;
    row->Reason = "";
    // The fixed texts end within their room.
    return memchr(row->Name, 0, sizeof row->Name) != nullptr &&
           memchr(row->Kind, 0, sizeof row->Kind) != nullptr &&
           memchr(row->Detail, 0, sizeof row->Detail) != nullptr &&
           Report_TakeText(at, end, &row->File) && Report_TakeText(at, end, &row->Message);
}

bool Report_AddRow(const Report_Row *row) {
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
    Rows.rows[Rows.count++] = *row;
    return true;
}

int Report_RowCount() { return Rows.count; }

static bool Report_AnyBank() {
    for (int r = 0; r < Rows.count; r++) {
        if (Rows.rows[r].Bank) {
            return true;
        }
    }
    return false;
}

Report_Row *Report_RowAt(int row) { return &Rows.rows[row]; }

void Report_Release() {
    free(Rows.rows);
    Rows.rows = nullptr;
    Rows.count = Rows.capacity = 0;
}

// A number with commas between its thousands, "2,000,000".
static void Report_Thousands(uint32_t n, char *text, size_t size) {
    char digits[16];
    int length = snprintf(digits, sizeof digits, "%u", n);
    size_t at = 0;
    for (int i = 0; i < length && at + 2 < size; i++) {
        if (i > 0 && (length - i) % 3 == 0) {
            text[at++] = ',';
        }
        text[at++] = digits[i];
    }
    text[at] = 0;
}

// The report's word for a verdict; the memory failures keep the status area's first line.
const char *Report_VerdictText(const Report_Row *row, char *buffer, size_t size) {
    switch (row->Verdict) {
    case Verdict_Tuned:
        return "tuned";
    case Report_NoClearPitch:
        return "no clear pitch";
    case Report_Unsure:
        return "unsure";
    case Report_NoMemory:
        return "not enough memory for the precise estimate";
    case Report_CutShort: {
        char held[16], claimed[16];
        Report_Thousands(row->PointsHeld, held, sizeof held);
        Report_Thousands(row->PointsClaimed, claimed, sizeof claimed);
        snprintf(buffer, size, "data cut short: %s of %s points", held, claimed);
        return buffer;
    }
    case Report_Failed:
        return row->Message;
    case Report_NoSample:
        return "no sample";
    case Report_NotSample:
        return "not a sample";
    case Report_Unpitched:
        return "unpitched";
    case Report_NoTuning:
        snprintf(buffer, size, "no field tunes it: %s", row->Detail);
        return buffer;
    case Report_Skipped:
        snprintf(buffer, size, "skipped: %s", row->Detail);
        return buffer;
    case Verdict_NoFundamental:
        return "no fundamental";
    case Verdict_OutOfRange:
        return row->Bank && row->Message != nullptr && row->Message[0] != 0 ? row->Message
                                                                            : "out of range";
    default: {
        const char *first, *second;
        Tune_VerdictLines(row->Verdict, &first, &second);
        return first;
    }
    }
}

// How a field's value is written in JSON.
enum Report_Type { Type_String, Type_Number, Type_Bool };

// A field's text: each number printed as the report has always given it.
struct Report_Scratch {
    char text[192];
    Report_Type type;
};

static const char *Report_Number(Report_Scratch *field, bool number, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

static const char *Report_Number(Report_Scratch *field, bool number, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(field->text, sizeof field->text, format, args);
    va_end(args);
    field->type = number ? Type_Number : Type_String;
    return field->text;
}

// A number to a tenth; what is not finite is a string in JSON.
static const char *Report_Tenth(Report_Scratch *field, double value) {
    return Report_Number(field, std::isfinite(value), "%.1f", value);
}

// Cents to a tenth, a value that rounds to nothing as "0.0" rather than "-0.0".
static double Report_NoNegativeZero(double cents) { return std::fabs(cents) < 0.05 ? 0.0 : cents; }

// A frequency as the shortest text that reads back to the very same double. The search halves
// the digits: a count that reads back makes every larger count read back too (its text can
// always be the shorter one with a 0 appended).
static const char *Report_Hertz(Report_Scratch *field, double hz) {
    int fewest = 1, most = 17;
    while (fewest < most) {
        int digits = (fewest + most) / 2;
        Report_Number(field, std::isfinite(hz), "%.*g", digits, hz);
        if (strtod(field->text, nullptr) == hz) {
            most = digits;
        } else {
            fewest = digits + 1;
        }
    }
    return Report_Number(field, std::isfinite(hz), "%.*g", most, hz);
}

// A note, C-0 = 0, as its name; off the scale "<C-0" or ">B-9".
static const char *Report_NoteName(Report_Scratch *field, int note) {
    if (note < 0) {
        return "<C-0";
    }
    if (note > 119) {
        return ">B-9";
    }
    return Report_Number(field, false, "%s%d", Notes[note % 12], note / 12);
}

// A root key as MIDI counts notes (60 is C-4).
static const char *Report_KeyName(Report_Scratch *field, int key) {
    if (key < 0 || key > 127) {
        return "";
    }
    return Report_Number(field, false, "%s%d", Notes[key % 12], key / 12 - 1);
}

// A deviation as the screens write it, a sign and three digits; in JSON the number alone.
static const char *Report_Deviation(Report_Scratch *field, int deviation, bool json) {
    return json ? Report_Number(field, true, "%d", deviation)
                : Report_Number(field, false, "%+04d", deviation);
}

static const char *const Report_LoopTypes[] = {"forward", "alternating", "backward"};

// The texts of the sample and its pitch now.
static const char *Report_SampleText(const Report_Row *row, int column, bool json,
                                     Report_Scratch *f) {
    switch (column) {
    case Column_File:
        return row->File;
    case Column_Sample:
        return Report_Number(f, true, "%d", row->Sample);
    case Column_Name:
        return row->Name;
    case Column_Kind:
        return row->Kind;
    case Column_Length:
        return Report_Number(f, true, "%u", row->Length);
    case Column_Rate:
        return Report_Number(f, std::isfinite(row->Rate), "%.0f", row->Rate);
    case Column_CurrentNote:
        return Report_NoteName(f, row->CurrentNote);
    case Column_CurrentDev:
        return Report_Deviation(f, row->CurrentDev, json);
    case Column_PlaysHz:
        return Report_Number(f, std::isfinite(row->PlaysHz), "%.3f", row->PlaysHz);
    case Column_PlaysNote:
        return Report_NoteName(f, row->PlaysNote);
    case Column_PlaysCents:
        return Report_Tenth(f, Report_NoNegativeZero(row->PlaysCents));
    case Column_Answer:
        return row->Answer == Answer_Precise ? "precise" : "exact";
    case Column_MeasuredHz:
        return Report_Hertz(f, row->MeasuredHz);
    case Column_MeasuredNote:
        return Report_NoteName(f, row->MeasuredNote);
    case Column_MeasuredDev:
        return Report_Deviation(f, row->MeasuredDev, json);
    case Column_MeasuredCents:
        return Report_Tenth(f, row->MeasuredCents);
    case Column_PreciseHz:
        return Report_Hertz(f, row->PreciseHz);
    case Column_PreciseCents:
        return Report_Tenth(f, row->PreciseCents);
    case Column_Uncertainty:
        return Report_Tenth(f, row->Uncertainty);
    case Column_Unsure:
        f->type = Type_Bool;
        return row->Unsure ? "true" : "false";
    case Column_OctaveChanged:
        f->type = Type_Bool;
        return row->OctaveChanged ? "true" : "false";
    case Column_Inharmonicity:
        return Report_Number(f, std::isfinite(row->Inharmonicity), "%.3g", row->Inharmonicity);
    default:
        return "";
    }
}

// The texts of the correction, what is written, and the file's loop and root key.
static const char *Report_ChangeText(const Report_Row *row, int column, Report_Scratch *f) {
    switch (column) {
    case Column_Target:
        return Report_NoteName(f, row->Target);
    case Column_CorrectionCents:
        return Report_Tenth(f, row->CorrectionCents);
    case Column_ChangeCents:
        return Report_Tenth(f, Report_NoNegativeZero(row->ChangeCents));
    case Column_Reference:
        return Report_Number(f, std::isfinite(row->Reference), "%.10g", row->Reference);
    case Column_Verdict:
        return Report_VerdictText(row, f->text, sizeof f->text);
    case Column_NewRate:
        return Report_Number(f, std::isfinite(row->NewRate), "%.0f", row->NewRate);
    case Column_NewRelNote:
        return Report_Number(f, true, "%d", row->NewRelNote);
    case Column_NewFinetune:
        return Report_Number(f, true, "%d", row->NewFinetune);
    case Column_PlayedResidual:
        return Report_Tenth(f, Report_NoNegativeZero(row->PlayedResidual));
    case Column_NewRootKey:
        return Report_KeyName(f, row->NewRootKey);
    case Column_NewRootCents:
        return Report_Tenth(f, row->NewRootCents);
    case Column_Harmonics:
        return Report_Number(f, true, "%d", row->Harmonics);
    case Column_MarginDb:
        return Report_Tenth(f, row->MarginDb);
    case Column_LevelDb:
        return Report_Tenth(f, row->LevelDb);
    case Column_Aperiodicity:
        return Report_Number(f, std::isfinite(row->Aperiodicity), "%.3f", row->Aperiodicity);
    case Column_LoopStart:
        return Report_Number(f, true, "%llu", static_cast<unsigned long long>(row->LoopStart));
    case Column_LoopEnd:
        return Report_Number(f, true, "%llu", static_cast<unsigned long long>(row->LoopEnd));
    case Column_LoopType:
        return row->LoopType >= 0 && row->LoopType <= 2 ? Report_LoopTypes[row->LoopType] : "";
    case Column_RootKey:
        return Report_KeyName(f, row->RootKey);
    case Column_RootCents:
        return Report_Tenth(f, row->RootCents);
    case Column_LoopHz:
        return Report_Hertz(f, row->LoopHz);
    case Column_LoopCents:
        return Report_Tenth(f, Report_NoNegativeZero(row->LoopCents));
    case Column_LoopDiffers:
        f->type = Type_Bool;
        return row->LoopDiffers ? "true" : "false";
    case Column_LoopPeriods:
        return Report_Number(f, std::isfinite(row->LoopPeriods), "%.3f", row->LoopPeriods);
    case Column_SuggestedLoopEnd:
        return Report_Number(f, true, "%llu",
                             static_cast<unsigned long long>(row->SuggestedLoopEnd));
    case Column_NameNote:
        return Report_NoteName(f, row->NameNote);
    case Column_NameDisagrees:
        f->type = Type_Bool;
        return row->NameDisagrees ? "true" : "false";
    case Column_Instrument:
        return Report_Number(f, true, "%d", row->Instrument);
    case Column_Detail:
        return row->Detail;
    default:
        return "";
    }
}

// What "written" says: "no", "yes", how the root key went in, or "no (REASON)".
static const char *Report_WrittenText(const Report_Row *row, Report_Scratch *f) {
    switch (row->Written) {
    case Written_Yes:
        return "yes";
    case Written_RootKeySet:
        return "root key set";
    case Written_RootKeyAdded:
        return "root key added";
    case Written_Failed:
        return Report_Number(f, false, "no (%s)", row->Reason);
    default:
        return "no";
    }
}

// A field's text as the table and CSV show it (`json`: as JSON writes it, the deviations as
// numbers), and in f->type how JSON writes it; empty where the field does not apply.
static const char *Report_FieldText(const Report_Row *row, int column, bool json,
                                    Report_Scratch *f) {
    f->type = Type_String;
    if (column == Column_Written) {
        return Report_WrittenText(row, f);
    }
    if (!Report_Has(row, Report_Column(column))) {
        return "";
    }
    return column <= Column_Inharmonicity ? Report_SampleText(row, column, json, f)
                                          : Report_ChangeText(row, column, f);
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
            Report_Scratch scratch;
            Report_CsvField(Report_FieldText(&Rows.rows[r], i, false, &scratch), i == Column_Name);
            Report_Char(k + 1 < Shown.count ? ',' : '\n');
        }
    }
}

static void Report_JsonString(const char *f, bool cp437) {
    Report_Char('"');
    Report_Text(f, cp437, Style_Json);
    Report_Char('"');
}

static void Report_PrintJson() {
    for (int r = 0; r < Rows.count; r++) {
        const Report_Row *row = &Rows.rows[r];
        Report_Char('{');
        for (int k = 0; k < Shown.count; k++) {
            int i = Shown.at[k];
            Report_Scratch scratch;
            const char *f = Report_FieldText(row, i, true, &scratch);
            Report_Format("%s\"%s\": ", k > 0 ? ", " : "", Report_Columns[i].Name);
            if (i == Column_Written) {
                // A boolean, and what was written or why nothing was, when there is more to say.
                bool written = row->Written == Written_Yes || row->Written == Written_RootKeySet ||
                               row->Written == Written_RootKeyAdded;
                Report_Puts(written ? "true, \"write_detail\": " : "false, \"write_detail\": ");
                if (row->Written == Written_Yes || row->Written == Written_No) {
                    Report_Puts("null");
                } else {
                    Report_JsonString(row->Written == Written_Failed ? row->Reason : f, false);
                }
            } else if (f[0] == 0) {
                Report_Puts("null");
            } else if (scratch.type == Type_Bool ||
                       (Report_Columns[i].Numeric && scratch.type == Type_Number) ||
                       i == Column_CurrentDev || i == Column_MeasuredDev) {
                Report_Puts(f);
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
    char **texts;
    int count;
} Report_Notes;

static bool Report_IsNoted(int column) {
    return column == Column_Verdict || column == Column_Written;
}

// Numbers the long verdicts and "written"s; a text already noted keeps its number. False when
// out of memory (the cells then show their whole text).
static bool Report_MakeNotes() {
    Report_Notes.number =
        static_cast<int(*)[2]>(calloc(size_t(Rows.count) + 1, sizeof *Report_Notes.number));
    Report_Notes.texts =
        static_cast<char **>(malloc(sizeof(char *) * (2 * size_t(Rows.count) + 1)));
    Report_Notes.count = 0;
    if (Report_Notes.number == nullptr || Report_Notes.texts == nullptr) {
        return false;
    }
    for (int r = 0; r < Rows.count; r++) {
        for (int k = 0; k < 2; k++) {
            Report_Scratch scratch;
            const char *f = Report_FieldText(
                &Rows.rows[r], k == 0 ? Column_Verdict : Column_Written, false, &scratch);
            if (Report_Width(f, false) <= Report_LongestCell) {
                continue;
            }
            int n = 0;
            while (n < Report_Notes.count && strcmp(Report_Notes.texts[n], f) != 0) {
                n++;
            }
            if (n == Report_Notes.count) {
                char *kept = strdup(f);
                if (kept == nullptr) {
                    return false;
                }
                Report_Notes.texts[Report_Notes.count++] = kept;
            }
            Report_Notes.number[r][k] = n + 1;
        }
    }
    return true;
}

static void Report_ReleaseNotes() {
    for (int n = 0; n < Report_Notes.count; n++) {
        free(Report_Notes.texts[n]);
    }
    free(Report_Notes.number);
    free(Report_Notes.texts);
    Report_Notes = {};
}

// A frequency of the CSV's three decimals, to a tenth: rounded from the three decimals shown
// there, so that the table and the CSV never disagree by a rounding.
static double Report_ThreeDecimals(double hz) {
    char text[64];
    snprintf(text, sizeof text, "%.3f", hz);
    return strtod(text, nullptr);
}

// A cell's text as the compact table shows it: the note played now with its cents, frequencies
// to a tenth of a hertz, cents with their sign, a long message as the number of its note.
static const char *Report_Compact(int row, int column, Report_Scratch *scratch) {
    const Report_Row *r = &Rows.rows[row];
    const char *f = Report_FieldText(r, column, false, scratch);
    bool number = scratch->type == Type_Number;
    if (column == Column_PlaysNote) {
        double cents = Report_NoNegativeZero(r->PlaysCents);
        if (f[0] != 0 && Report_Has(r, Column_PlaysCents) && std::isfinite(cents)) {
            char note[8];
            snprintf(note, sizeof note, "%s", f);
            snprintf(scratch->text, sizeof scratch->text, "%s %+.1f", note, cents);
            return scratch->text;
        }
    } else if (column == Column_PlaysHz && number) {
        snprintf(scratch->text, sizeof scratch->text, "%.1f", Report_ThreeDecimals(r->PlaysHz));
        return scratch->text;
    } else if (column == Column_ChangeCents && number) {
        snprintf(scratch->text, sizeof scratch->text, "%+.1f",
                 Report_NoNegativeZero(r->ChangeCents));
        return scratch->text;
    } else if (Report_IsNoted(column) && Report_Notes.number != nullptr &&
               Report_Notes.number[row][column == Column_Verdict ? 0 : 1] > 0) {
        snprintf(scratch->text, sizeof scratch->text, "[%d]",
                 Report_Notes.number[row][column == Column_Verdict ? 0 : 1]);
        return scratch->text;
    }
    return f;
}

// A cell of a row as the table shows it.
static const char *Report_TableText(const Report_Layout *layout, int row, int column,
                                    Report_Scratch *scratch) {
    return layout->Wide ? Report_FieldText(&Rows.rows[row], column, false, scratch)
                        : Report_Compact(row, column, scratch);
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
        if (Report_AnyBank()) {
            columns[count++] = {Column_Instrument, "ins"};
        }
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
        if (!Report_MakeNotes()) {
            Report_ReleaseNotes();
        }
    }
    Report_Scratch scratch;
    size_t width[Column_Count + 1] = {};
    size_t others = 0;
    for (int k = 0; k < count; k++) {
        int i = columns[k].Column;
        width[k] = layout->Header ? Report_Width(columns[k].Heading, false) : 0;
        for (int r = 0; r < Rows.count; r++) {
            size_t w = Report_Width(Report_TableText(layout, r, i, &scratch), i == Column_Name);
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
            const char *f = r < 0 ? columns[k].Heading : Report_TableText(layout, r, i, &scratch);
            bool numeric = Report_Columns[i].Numeric && r >= 0;
            if (i == Column_File && !layout->Wide) {
                Report_Path(f, fileWidth, last);
            } else {
                Report_Cell(f, cp437, numeric, width[k], last);
            }
        }
    }
    for (int n = 0; n < Report_Notes.count; n++) {
        Report_Format("[%d] ", n + 1);
        Report_Text(Report_Notes.texts[n], false, Style_Table);
        Report_Char('\n');
    }
    Report_ReleaseNotes();
}

void Report_Print(const Report_Layout *layout, FILE *out) {
    Report_Out.file = out;
    Report_Out.count = 0;
    Shown.count = 0;
    bool bank = Report_AnyBank();
    for (int i = 0; i < Column_Count; i++) {
        bool ofBank = i == Column_Instrument || i == Column_Detail;
        if ((layout->Precise || !Report_Columns[i].Precise) &&
            (layout->Reference || !Report_Columns[i].Reference) && (bank || !ofBank)) {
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
