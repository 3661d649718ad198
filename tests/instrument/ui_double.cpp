// Recording stand-ins for the status area and the pointer, for the WAV and XI file tests.
#include "tests/instrument/ui_double.h"

#include "graphics/msgbox.h"
#include "pointer/timer.h"

UiRecord UiCalls;

void ResetUiCalls() { UiCalls = UiRecord{}; }

void MessageBox(const char *firstLine, const char *secondLine) {
    UiCalls.messageCount++;
    UiCalls.firstLine = firstLine;
    UiCalls.secondLine = secondLine;
}

void MouseSetPointer(int shape) { UiCalls.pointerShapes.push_back(shape); }
