// Recording stand-ins for the status area and the pointer, and what the readers and write-backs
// leave for the program to show, for the WAV, XI and AIFF file tests.
#pragma once

#include <string>
#include <vector>

// Calls of the status area and the pointer; the readers make none.
struct UiRecord {
    int messageCount;
    std::vector<int> pointerShapes; // every MouseSetPointer call in order
};
extern UiRecord UiCalls;

// The message the last load or save left (InstrumentMessage over InstrumentSecondLine): count 1
// and its lines, or count 0 and none.
struct ReaderMessage {
    int messageCount;
    std::string firstLine;
    std::string secondLine;
};
ReaderMessage ReaderSaid();

// Clears the record and the message left.
void ResetUiCalls();
