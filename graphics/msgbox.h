// The status area of the graphics screen: a strip of two message lines at the top right.
#pragma once

// Writes two lines into the status area (304,3)-(619,24) and returns at once; the clip window
// is the whole screen afterwards.
void MessageBox(const char *firstLine, const char *secondLine);

// The lines the status area shows now, for reports outside the screen (cut to the buffer).
extern char MessageBox_Lines[2][128];
