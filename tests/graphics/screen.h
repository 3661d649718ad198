// Test support for the graphics screen: the emulated PC in mode 101h, pixel readers, small fonts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "resources/zft.h"
#include "tests/support/screen.h"

// Power-on, near pointers, mode 101h and the whole screen as clip window; text mode afterwards.
class GraphicsScreen : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Expects every pixel of the screen to be `expected(x, y)`; reports the first few differences.
void ExpectScreen(const std::function<uint8_t(int, int)> &expected);

// A font of `cellWidth` x `cellHeight` cells whose glyph n has the given size and the pixel
// value pixel(n, column, row) (for the whole cell); release it with ZFT_Unload.
void MakeFont(ZFT_Font *font, int cellWidth, int cellHeight, int width, int height,
              const std::function<uint8_t(int, int, int)> &pixel);
