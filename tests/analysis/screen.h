// Test support for the analysis: the graphics screen with a readable text font, and recording
// stand-ins for the pointer and the status area.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/screen.h"

// MouseSetPointer and MessageBox calls in order: "pointer 0", "status First|Second", ...
extern std::vector<std::string> AnalysisEvents;

// Power-on, near pointers, mode 101h with the whole screen as clip window, and Font made of
// 6 x 8 glyphs that spell their own code (see ReadText); the events start empty.
class AnalysisScreen : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The text that the test font shows from (x, y) on, up to the first place without a glyph.
std::string ReadText(int x, int y);

// Only the "status ..." events, without their prefix.
std::vector<std::string> StatusLines();
