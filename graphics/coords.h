// The graphics screen's clip window, and the viewport mapping between a plot's data and pixels.
#pragma once

#include <cstdint>

// left, top, right, bottom in screen pixels, all inclusive.
extern int32_t Vesa2_ClipWindow[4];
// left, top, right, bottom of the plot rectangle in screen pixels, all inclusive.
extern double Vesa2_ViewPort[4];
// x minimum, y minimum, x maximum, y maximum of the plot's logical space; y points up.
extern double Vesa2_RelCoords[4];

void Vesa2_SetClipWindow(int left, int top, int right, int bottom);
void Vesa2_SetViewPort(double left, double top, double right, double bottom);
void Vesa2_SetRelCoords(double xmin, double ymin, double xmax, double ymax);

// Logical to screen, clamped to the viewport and truncated toward zero.
int Vesa2_xPhys(double x);
int Vesa2_yPhys(double y);
// Screen to logical, clamped to the logical range: the value at the column's left edge, and at
// the row's lower edge.
double Vesa2_xLog(int column);
double Vesa2_yLog(int row);
