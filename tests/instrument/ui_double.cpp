// Recording stand-ins for the status area and the pointer, and what the readers and write-backs
// leave for the program to show, for the WAV, XI and AIFF file tests.
#include "tests/instrument/ui_double.h"

#include "graphics/msgbox.h"
#include "instrument/instrument.h"
#include "pointer/timer.h"

UiRecord UiCalls;

ReaderMessage ReaderSaid() {
    if (InstrumentMessage == nullptr) {
        return {0, "", ""};
    }
    return {1, InstrumentMessage, InstrumentSecondLine != nullptr ? InstrumentSecondLine : ""};
}

void ResetUiCalls() {
    UiCalls = UiRecord{};
    InstrumentMessage = nullptr;
    InstrumentSecondLine = nullptr;
}

void MessageBox(const char *, const char *) { UiCalls.messageCount++; }

void MouseSetPointer(int shape) { UiCalls.pointerShapes.push_back(shape); }
