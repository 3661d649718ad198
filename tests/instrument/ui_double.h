// Recording stand-ins for the status area and the pointer, for the WAV and XI file tests.
#pragma once

#include <string>
#include <vector>

struct UiRecord {
    int messageCount;
    std::string firstLine; // of the last message
    std::string secondLine;
    std::vector<int> pointerShapes; // every MouseSetPointer call in order
};
extern UiRecord UiCalls;

void ResetUiCalls();
