// Test support for the graphics screen: the emulated PC powered on in mode 101h, pixel access.
#pragma once

#include <cstdint>

// Enables near pointers the way the program's start-up does.
void EnableNearPointers();

// Power-on, near pointers, mode 101h and the whole screen as clip window; 0 when the mode is set.
int PowerOnGraphicsScreen();

uint8_t ScreenPixel(int x, int y);
void FillScreen(uint8_t colour);
