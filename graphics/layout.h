// The sample screen's layout: where its fields, plots and buttons lie, and the palette's roles.
// The program draws into these places and the resource builder draws the picture around them.
#pragma once

// A rectangle of the screen, both corners included.
struct Layout_Box {
    int x1, y1, x2, y2;
};

// A point of the screen: where a text or a number starts.
struct Layout_Point {
    int x, y;
};

// The status area and its two message lines.
inline constexpr Layout_Box Layout_Status = {304, 3, 619, 24};
inline constexpr Layout_Point Layout_StatusFirst = {306, 4};
inline constexpr Layout_Point Layout_StatusSecond = {306, 15};

// The heading: the instrument's and the file's names, the current sample's name and kind, the
// current sample's index and the count of samples.
inline constexpr Layout_Box Layout_InstrumentName = {61, 33, 262, 61};
inline constexpr Layout_Box Layout_FileName = {306, 33, 511, 50};
inline constexpr Layout_Box Layout_SampleName = {61, 54, 262, 61};
inline constexpr Layout_Box Layout_SampleKind = {306, 53, 511, 60};
inline constexpr Layout_Point Layout_SampleIndex = {569, 53};
inline constexpr Layout_Point Layout_SampleCount = {592, 53};

// The buttons' hit boxes.
inline constexpr Layout_Box Layout_Save = {533, 32, 570, 41};
inline constexpr Layout_Box Layout_Back = {583, 32, 619, 41};
inline constexpr Layout_Box Layout_Previous = {551, 52, 563, 61};
inline constexpr Layout_Box Layout_Next = {608, 52, 620, 61};

// The waveform, its zero line, and the selection's first and last point. A click anywhere in the
// waveform's rows, left or right of it too, starts a selection.
inline constexpr Layout_Box Layout_Waveform = {12, 78, 631, 206};
inline constexpr int Layout_ZeroLine = 142;
inline constexpr Layout_Point Layout_FirstPoint = {570, 239};
inline constexpr Layout_Point Layout_LastPoint = {570, 253};

// The spectrum plot (0 dB on its top row, -96 dB on its bottom row) and the frequency scale
// under it, whose labels sit on row 460 from column 10.
inline constexpr Layout_Box Layout_Spectrum = {8, 226, 448, 456};
inline constexpr Layout_Box Layout_Scale = {8, 459, 448, 467};
inline constexpr Layout_Point Layout_ScaleLabels = {10, 460};

// The tuning panel: a column for numbers and note names, one for deviations, and the rows of
// the analysis rate, the current tuning and the measured one.
inline constexpr int Layout_ValueX = 570;
inline constexpr int Layout_DeviationX = 602;
inline constexpr int Layout_RateRow = 276;
inline constexpr int Layout_ExpectedRow = 314;
inline constexpr int Layout_ExpectedNoteRow = 329;
inline constexpr int Layout_BaseRateRow = 345;
inline constexpr int Layout_BaseNoteRow = 359;
inline constexpr int Layout_MeasuredRow = 397;
inline constexpr int Layout_MeasuredNoteRow = 412;
inline constexpr int Layout_TunedRateRow = 428;
inline constexpr int Layout_TunedNoteRow = 442;
// A panel field's height in rows, from its row down; a note row's note name field and its
// deviation field (from Layout_DeviationX), as a redraw clears them.
inline constexpr int Layout_FieldHeight = 8;
inline constexpr int Layout_NoteNameLeft = 568;
inline constexpr int Layout_NoteNameRight = 594;
inline constexpr int Layout_DeviationRight = 626;

// Palette indices with fixed roles on the graphics screen.
enum {
    Colour_Background = 0, // backgrounds, the status area, cleared areas
    Colour_ZeroLine = 1,   // the waveform's zero line
    Colour_Text = 21,      // all text, the loop markers
    Colour_Points = 64,    // waveform and spectrum points
    Colour_Marker = 67,    // the fundamental's marker line
    Colour_Marked = 69     // the marked part of the waveform
};

// Whether the screen point lies in the box.
inline constexpr bool Layout_Inside(Layout_Box box, int x, int y) {
    return x >= box.x1 && x <= box.x2 && y >= box.y1 && y <= box.y2;
}
