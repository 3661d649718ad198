// The mouse driver interface: reset, position and buttons, placing and ranges (INT 33h).
#pragma once

#include <atomic>
#include <cstdint>

// Position in screen pixels and the driver's button mask (bit 0 left, 1 right, 2 middle),
// written by the tick handler and read by the main flow with one 16-bit access each.
extern std::atomic<uint16_t> xMouse;
extern std::atomic<uint16_t> yMouse;
extern std::atomic<uint16_t> MouseButton;

int MouseInit();                         // 00h: FFFFh in the low 16 bits when a driver is present
void MouseGet();                         // 03h: fills xMouse, yMouse, MouseButton
void MouseSetXY(uint16_t x, uint16_t y); // 04h, after storing x and y
void MouseSetXRange(uint16_t min, uint16_t max); // 07h
void MouseSetYRange(uint16_t min, uint16_t max); // 08h
