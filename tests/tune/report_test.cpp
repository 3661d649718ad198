// harmola-tune's report rows: the record a worker sends them in, and the formats that print them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/tune.h"
#include "tune/report.h"

namespace {

// A tuned sample's row with a few numbers, of the file at `path`.
Report_Row TunedRow(const char *path) {
    // Zeroing the row leaves the columns without a Report_Set call unset: JSON prints those as
    // null, as a test below expects of plays_hz.
    Report_Row row = {};
    // The row keeps the caller's pointer, so the path must outlive the row.
    row.File = path;
    row.Message = row.Reason = "";
    row.Sample = 3;
    // The hex escape ends at the n, so the name holds the lone byte 0x82, which is not valid
    // UTF-8.
    snprintf(row.Name, sizeof row.Name, "%s", "str\x82ngs");
    snprintf(row.Kind, sizeof row.Kind, "%s", "xi 16-bit");
    row.Xi = true;
    // Fits 32 unsigned bits but not signed ones, where it would turn into -294967296.
    row.Length = 4000000000u;
    row.Rate = 8363;
    // 51 is 4 x 12 + 3, printed as Eb4; the deviation of -7 prints as -007 in the CSV and as -7 in
    // JSON.
    row.CurrentNote = 51;
    row.CurrentDev = -7;
    // The sum is not the double nearest 0.3, and it takes 17 digits to read back exactly.
    row.MeasuredHz = 0.1 + 0.2;
    row.Verdict = Verdict_Tuned;
    row.LoopStart = 5;
    // This is 2^32 + 4, so a loop end squeezed into 32 bits anywhere on the way would show up as
    // 4.
    row.LoopEnd = 4294967300ull;
    row.LoopType = 2;
    for (Report_Column c : {Column_File, Column_Sample, Column_Name, Column_Kind, Column_Length,
                            Column_Rate, Column_CurrentNote, Column_CurrentDev, Column_MeasuredHz,
                            Column_Verdict, Column_LoopStart, Column_LoopEnd, Column_LoopType}) {
        // Filling a field is not enough: Report_Set marks its column as holding a value, which
        // tells a real zero or false from a missing one.
        Report_Set(&row, c);
    }
    return row;
}

// The bytes a row's record is made of.
std::string Record(const Report_Row *row) {
    FILE *f = tmpfile();
    EXPECT_TRUE(Report_PutRow(f, row));
    // After the write the file position is the record's length. The rewind must come between the
    // write and the read, both to start at the first byte and because C requires a reposition
    // there.
    std::string bytes(size_t(ftell(f)), '\0');
    rewind(f);
    EXPECT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), f));
    fclose(f);
    return bytes;
}

// What Report_Print prints of the rows added, in the layout.
std::string Printed(Report_Format format, bool wide = false) {
    // The values go in by position, so a change to the order of Report_Layout's fields must be
    // followed here. The format and the wide flag are the two that vary.
    Report_Layout layout = {format, false, false, wide, true, true, 0, false, false};
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    Report_Print(&layout, out);
    // The stream must be closed before text and size are read, as open_memstream brings them up to
    // date only on a flush or close. The buffer is then the caller's to free.
    fclose(out);
    std::string printed(text, size);
    free(text);
    return printed;
}

class ReportRows : public ::testing::Test {
  protected:
    // Report_AddRow and Report_Print share one list of rows kept outside the fixture, so a row
    // left behind would be printed in the next test too.
    void TearDown() override { Report_Release(); }
};

TEST_F(ReportRows, ARecordGivesBackEveryFieldAndEveryByteOfItsNames) {
    // A path of every byte a name may hold, with what looks like another record inside it.
    std::string path;
    // Starts at 1 because a NUL would end the path.
    for (int c = 1; c < 256; c++) {
        path.push_back(char(c));
    }
    // substr keeps just the byte 0x10. With the 11 bytes after it the path comes to 255 + 1 + 11 =
    // 267 bytes, more than a one-byte length can count.
    path += std::string("\x10\0\0\0", 4).substr(0, 1) + "/lib/C4.wav";
    Report_Row row = TunedRow(path.c_str());
    row.Verdict = Report_Failed;
    row.Message = "same file as lib/\xff\xfe.wav";
    // Two records back to back: the second can be read only if taking the first moves `at` exactly
    // past its end.
    std::string bytes = Record(&row) + Record(&row);
    char *at = &bytes[0];
    for (int k = 0; k < 2; k++) {
        Report_Row back;
        ASSERT_TRUE(Report_TakeRow(&at, bytes.data() + bytes.size(), &back)) << "row " << k;
        EXPECT_EQ(path, back.File);
        EXPECT_STREQ(row.Message, back.Message);
        EXPECT_STREQ("", back.Reason);
        EXPECT_STREQ(row.Name, back.Name);
        EXPECT_EQ(row.Has, back.Has);
        EXPECT_EQ(row.Length, back.Length);
        // Compared exactly, since the record must carry the double's value unrounded.
        EXPECT_EQ(row.MeasuredHz, back.MeasuredHz);
        EXPECT_EQ(row.LoopEnd, back.LoopEnd);
        EXPECT_EQ(Report_Failed, back.Verdict);
    }
    // Both rows together must use up the bytes, with none left over and none read past the end.
    EXPECT_EQ(bytes.data() + bytes.size(), at);
}

TEST_F(ReportRows, ARecordCutShortOrWithALengthThatLiesIsRefused) {
    Report_Row row = TunedRow("lib/a.wav");
    std::string bytes = Record(&row);
    // Cut at every byte: never a row.
    for (size_t n = 0; n < bytes.size(); n++) {
        std::string cut = bytes.substr(0, n);
        // With n at 0 the string is empty and `at` equals the end, so even the first read must be
        // checked against it.
        char *at = &cut[0];
        Report_Row back;
        EXPECT_FALSE(Report_TakeRow(&at, cut.data() + cut.size(), &back)) << "cut at " << n;
    }
    // The path's length made longer or shorter than its bytes, a name without its end.
    struct Damage {
        const char *name;
        size_t at;
        std::string bytes;
    };
    std::string longer = bytes, shorter = bytes, unended = bytes;
    // The path's length follows the fixed bytes of Report_Row, so its first byte is at
    // sizeof(Report_Row). A change to the record's layout must be followed here, or the damage
    // lands elsewhere.
    size_t length = sizeof(Report_Row);
    longer[length] = char(longer[length] + 1);
    shorter[length] = char(shorter[length] - 1);
    // Fills the whole array, its NUL included, so reading it as a string would run on into
    // whatever follows.
    memset(&unended[offsetof(Report_Row, Name)], 'x', sizeof row.Name);
    for (const Damage &d : {Damage{"longer", length, longer}, Damage{"shorter", length, shorter},
                            Damage{"a name without its end", 0, unended}}) {
        // A fresh copy, because d is const and Report_TakeRow wants a pointer to writable bytes.
        std::string damaged = d.bytes;
        char *at = &damaged[0];
        Report_Row back;
        EXPECT_FALSE(Report_TakeRow(&at, damaged.data() + damaged.size(), &back)) << d.name;
    }
}

TEST_F(ReportRows, JsonTypesEachFieldByWhatItHolds) {
    // A file and a sample named as JSON's words are still strings.
    Report_Row row = TunedRow("true");
    snprintf(row.Name, sizeof row.Name, "%s", "false");
    // A failed write shows in two forms: false with a separate write_detail in JSON, and "no" with
    // the reason in brackets in the CSV. The reason's own brackets must come through both.
    row.Written = Written_Failed;
    row.Reason = "too large (really)";
    ASSERT_TRUE(Report_AddRow(&row));
    std::string json = Printed(Format_Json);
    for (const char *part :
         {"\"file\": \"true\"", "\"sample\": 3", "\"name\": \"false\"", "\"length\": 4000000000",
          "\"current_note\": \"Eb4\"", "\"current_dev\": -7",
          "\"measured_hz\": 0.30000000000000004", "\"plays_hz\": null", "\"loop_end\": 4294967300",
          "\"loop_type\": \"backward\"",
          "\"written\": false, \"write_detail\": \"too large (really)\""}) {
        EXPECT_NE(std::string::npos, json.find(part)) << part << " in " << json;
    }
    std::string csv = Printed(Format_Csv);
    EXPECT_NE(std::string::npos, csv.find(",Eb4,-007,")) << csv;
    EXPECT_NE(std::string::npos, csv.find(",no (too large (really)),")) << csv;
}

TEST_F(ReportRows, LoopAndNameFieldsAreTypedInEveryFormat) {
    Report_Row row = TunedRow("loop.xi");
    // The numbers show each column's rounding: -12.34 cents prints as -12.3 and 7.5 periods as
    // 7.500, while 440.25 stays whole. The suggested end is 2^32 + 3, again too big for 32 bits.
    row.LoopHz = 440.25;
    row.LoopCents = -12.34;
    row.LoopDiffers = true;
    row.LoopPeriods = 7.5;
    row.SuggestedLoopEnd = 4294967299ull;
    // 46 is 3 x 12 + 10, which prints as Bb3.
    row.NameNote = 46;
    // False but set below, so it must print as false, where the bare row's unset column prints
    // null.
    row.NameDisagrees = false;
    for (Report_Column c : {Column_LoopHz, Column_LoopCents, Column_LoopDiffers, Column_LoopPeriods,
                            Column_SuggestedLoopEnd, Column_NameNote, Column_NameDisagrees}) {
        Report_Set(&row, c);
    }
    ASSERT_TRUE(Report_AddRow(&row));
    Report_Row bare = TunedRow("plain.wav");
    ASSERT_TRUE(Report_AddRow(&bare));
    std::string json = Printed(Format_Json);
    // Each row's JSON is expected on its own line; splitting at the first newline keeps one row's
    // fields from satisfying a search meant for the other.
    std::string first = json.substr(0, json.find('\n')), second = json.substr(first.size() + 1);
    for (const char *part :
         {"\"loop_hz\": 440.25", "\"loop_cents_from_body\": -12.3", "\"loop_differs\": true",
          "\"loop_periods\": 7.500", "\"suggested_loop_end\": 4294967299", "\"name_note\": \"Bb3\"",
          "\"name_disagrees\": false}"}) {
        EXPECT_NE(std::string::npos, first.find(part)) << part << " in " << first;
    }
    for (const char *part :
         {"\"loop_hz\": null", "\"loop_cents_from_body\": null", "\"loop_differs\": null",
          "\"loop_periods\": null", "\"suggested_loop_end\": null", "\"name_note\": null",
          "\"name_disagrees\": null}"}) {
        EXPECT_NE(std::string::npos, second.find(part)) << part << " in " << second;
    }
    std::string csv = Printed(Format_Csv);
    EXPECT_NE(std::string::npos, csv.find(",loop_hz,loop_cents_from_body,loop_differs,loop_periods,"
                                          "suggested_loop_end,name_note,name_disagrees\n"))
        << csv;
    EXPECT_NE(std::string::npos, csv.find(",440.25,-12.3,true,7.500,4294967299,Bb3,false\n"))
        << csv;
    // The bare row sets none of these columns, so its line ends in bare commas.
    EXPECT_NE(std::string::npos, csv.find(",,,,,,\n")) << csv;
    std::string wide = Printed(Format_Table, true);
    EXPECT_NE(std::string::npos, wide.find("suggested_loop_end")) << wide;
    EXPECT_EQ(std::string::npos, Printed(Format_Table).find("loop_hz")) << "the main table";
}

// A verdict in the report's words, in the CSV and the compact table's note.
struct VerdictCase {
    // Takes both Verdict_ and Report_ constants, which share the row's one Verdict field.
    int verdict;
    const char *words;
};

TEST_F(ReportRows, EachVerdictHasItsWordsInEveryFormat) {
    // clang-format off
    const VerdictCase table[] = {
        {Verdict_Tuned,         "tuned"},
        {Report_NoClearPitch,   "no clear pitch"},
        {Report_Unsure,         "unsure"},
        {Report_NoMemory,       "not enough memory for the precise estimate"},
        {Report_CutShort,       "data cut short: 820 of 2,000,000 points"},
        {Verdict_NoFundamental, "no fundamental"},
        {Verdict_OutOfRange,    "out of range"},
    };
    // clang-format on
    for (const VerdictCase &c : table) {
        SCOPED_TRACE(c.words);
        // TearDown runs only after the whole table, so the rows are dropped here; otherwise an
        // earlier case's words could satisfy this one's search.
        Report_Release();
        Report_Row row = TunedRow("lib/a.wav");
        row.Verdict = c.verdict;
        // The counts are set for each case but show only in the cut-short words, where 2000000 is
        // printed as 2,000,000. Those commas are what make the CSV quote that field.
        row.PointsHeld = 820;
        row.PointsClaimed = 2000000;
        ASSERT_TRUE(Report_AddRow(&row));
        std::string words = c.words;
        // Quoted where the words hold a comma.
        std::string field = words.find(',') != std::string::npos ? "\"" + words + "\"" : words;
        // The commas on both sides make the words match a whole field and not a part of one.
        EXPECT_NE(std::string::npos, Printed(Format_Csv).find("," + field + ","));
        EXPECT_NE(std::string::npos, Printed(Format_Json).find("\"verdict\": \"" + words + "\""));
        EXPECT_NE(std::string::npos, Printed(Format_Table).find(words));
    }
}

// A bank's entries: their verdicts in their own words, their instrument and detail columns shown
// in every format once a row is a bank's, and none of it in a run of plain files.
TEST_F(ReportRows, ABanksEntriesSayWhatTheyAreInTheirOwnColumns) {
    // The words come from the verdict and one of two texts. A detail follows a colon, as in
    // "skipped: a ROM sample"; a message that is not empty replaces the verdict's own words, as
    // the two Verdict_OutOfRange cases show.
    struct Case {
        int verdict;
        const char *detail, *message, *words;
    };
    // clang-format off
    const Case cases[] = {
        {Report_NoSample,    "", "", "no sample"},
        {Report_NotSample,   "", "", "not a sample"},
        {Report_Unpitched,   "", "", "unpitched"},
        {Report_NoTuning,    "a 15-sample module", "", "no field tunes it: a 15-sample module"},
        {Report_Skipped,     "a ROM sample", "", "skipped: a ROM sample"},
        {Verdict_OutOfRange, "", "out of range for MOD finetune", "out of range for MOD finetune"},
        {Verdict_OutOfRange, "", "", "out of range"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        Report_Release();
        Report_Row row = TunedRow("lib/song.mod");
        row.Bank = true;
        row.Instrument = 7;
        Report_Set(&row, Column_Instrument);
        snprintf(row.Detail, sizeof row.Detail, "%s", c.detail);
        // An empty detail leaves its column unset.
        if (c.detail[0] != 0) {
            Report_Set(&row, Column_Detail);
        }
        row.Verdict = c.verdict;
        row.Message = c.message;
        // The record carries it all.
        std::string bytes = Record(&row);
        char *at = &bytes[0];
        Report_Row back;
        ASSERT_TRUE(Report_TakeRow(&at, bytes.data() + bytes.size(), &back));
        EXPECT_STREQ(back.Detail, c.detail);
        EXPECT_TRUE(back.Bank);
        // Adds the row read back, not the one built, so the printed text also proves what came
        // through the record.
        ASSERT_TRUE(Report_AddRow(&back));
        // Each text built in steps, as g++ -O3 wants.
        std::string words = ",";
        words += c.words;
        words += ",";
        // Instrument and detail are the last two CSV columns, so the match runs to the line's end;
        // an empty detail gives ",7," and the newline.
        std::string columns = ",7,";
        columns += c.detail;
        columns += "\n";
        std::string verdict = "\"verdict\": \"";
        verdict += c.words;
        verdict += "\"";
        std::string csv = Printed(Format_Csv);
        EXPECT_NE(std::string::npos, csv.find(words)) << csv;
        EXPECT_NE(std::string::npos, csv.find(",instrument,detail\n")) << csv;
        EXPECT_NE(std::string::npos, csv.find(columns)) << csv;
        std::string json = Printed(Format_Json);
        EXPECT_NE(std::string::npos, json.find(verdict)) << json;
        // Stops before the detail's value, which differs from case to case.
        EXPECT_NE(std::string::npos, json.find("\"instrument\": 7, \"detail\": ")) << json;
        std::string table = Printed(Format_Table);
        EXPECT_NE(std::string::npos, table.find(c.words)) << table;
        // The spaces keep "ins" from matching inside a longer word.
        EXPECT_NE(std::string::npos, table.find(" ins ")) << table;
    }
    // With the bank's rows gone the extra columns must go too, as they depend on the rows held and
    // not on the layout.
    Report_Release();
    Report_Row plain = TunedRow("lib/a.wav");
    ASSERT_TRUE(Report_AddRow(&plain));
    EXPECT_EQ(std::string::npos, Printed(Format_Csv).find("instrument"));
    EXPECT_EQ(std::string::npos, Printed(Format_Json).find("\"detail\""));
    EXPECT_EQ(std::string::npos, Printed(Format_Table).find(" ins "));
}

} // namespace

namespace {

// A frequency and the shortest text that reads back to it.
struct HertzCase {
    double hz;
    const char *text;
};

// The fewest digits that read back win, even where plain notation looks simpler: for 440 one digit
// gives 4e+02, which is 400, while two give 4.4e+02, which is exact. A third needs 16 digits, and
// 0.1 + 0.2 needs 17, as 16 would read back as 0.3.
TEST_F(ReportRows, AFrequencyIsTheShortestTextThatReadsBackToIt) {
    // clang-format off
    const HertzCase table[] = {
        {440,                   "4.4e+02"}, // %g at two digits
        {261.6255653005986,     "261.6255653005986"},
        {0.1 + 0.2,             "0.30000000000000004"},
        {1.0 / 3,               "0.3333333333333333"},
        {81.08596801757812,     "81.08596801757812"},
        {8363.5,                "8363.5"},
        {1e21,                  "1e+21"},
        {5e-324,                "5e-324"},
    };
    // clang-format on
    for (const HertzCase &c : table) {
        SCOPED_TRACE(c.text);
        Report_Release();
        Report_Row row = TunedRow("lib/a.wav");
        row.MeasuredHz = c.hz;
        ASSERT_TRUE(Report_AddRow(&row));
        std::string json = Printed(Format_Json);
        // The comma closes the number, so a text with extra digits, such as 8363.50 for 8363.5,
        // does not pass.
        EXPECT_NE(std::string::npos, json.find("\"measured_hz\": " + std::string(c.text) + ","))
            << json;
    }
}

} // namespace
