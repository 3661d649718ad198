// The graphics screen's clip window, and the viewport mapping between a plot's data and pixels.
#include "graphics/coords.h"

int32_t Vesa2_ClipWindow[4];
double Vesa2_ViewPort[4];
double Vesa2_RelCoords[4];

void Vesa2_SetClipWindow(int left, int top, int right, int bottom) {
    Vesa2_ClipWindow[0] = left;
    Vesa2_ClipWindow[1] = top;
    Vesa2_ClipWindow[2] = right;
    Vesa2_ClipWindow[3] = bottom;
}

void Vesa2_SetViewPort(double left, double top, double right, double bottom) {
    Vesa2_ViewPort[0] = left;
    Vesa2_ViewPort[1] = top;
    Vesa2_ViewPort[2] = right;
    Vesa2_ViewPort[3] = bottom;
}

void Vesa2_SetRelCoords(double xmin, double ymin, double xmax, double ymax) {
    Vesa2_RelCoords[0] = xmin;
    Vesa2_RelCoords[1] = ymin;
    Vesa2_RelCoords[2] = xmax;
    Vesa2_RelCoords[3] = ymax;
}

// The clamps keep t inside the viewport, except for a NaN (a 0/0 level of a silent spectrum),
// which no comparison catches and which the int conversion must not meet: it goes to `none`.
static int TruncateToPixel(double t, double low, double high, double none) {
    if (t < low) {
        t = low;
    }
    if (t > high) {
        t = high;
    }
    if (t != t) {
        t = none;
    }
    return static_cast<int>(t);
}

int Vesa2_xPhys(double x) {
    const double vx1 = Vesa2_ViewPort[0];
    const double vx2 = Vesa2_ViewPort[2];
    const double rx1 = Vesa2_RelCoords[0];
    const double rx2 = Vesa2_RelCoords[2];
    const double t = ((x - rx1) * ((vx2 - vx1) + 1)) / (rx2 - rx1) + vx1;
    return TruncateToPixel(t, vx1, vx2, vx1);
}

int Vesa2_yPhys(double y) {
    const double vy1 = Vesa2_ViewPort[1];
    const double vy2 = Vesa2_ViewPort[3];
    const double ry1 = Vesa2_RelCoords[1];
    const double ry2 = Vesa2_RelCoords[3];
    const double t = ((y - ry2) * ((vy2 - vy1) + 1)) / (ry1 - ry2) + vy1;
    return TruncateToPixel(t, vy1, vy2, vy2);
}

double Vesa2_xLog(int column) {
    const double vx1 = Vesa2_ViewPort[0];
    const double vx2 = Vesa2_ViewPort[2];
    const double rx1 = Vesa2_RelCoords[0];
    const double rx2 = Vesa2_RelCoords[2];
    double t = ((column - vx1) * (rx2 - rx1)) / ((vx2 - vx1) + 1) + rx1;
    if (t < rx1) {
        t = rx1;
    }
    if (t > rx2) {
        t = rx2;
    }
    return t;
}

// The counterpart of Vesa2_xLog for the upward axis: the logical y at the row's lower edge, so
// the bottom row gives the y minimum.
double Vesa2_yLog(int row) {
    const double vy1 = Vesa2_ViewPort[1];
    const double vy2 = Vesa2_ViewPort[3];
    const double ry1 = Vesa2_RelCoords[1];
    const double ry2 = Vesa2_RelCoords[3];
    double t = ((vy2 - row) * (ry2 - ry1)) / ((vy2 - vy1) + 1) + ry1;
    if (t < ry1) {
        t = ry1;
    }
    if (t > ry2) {
        t = ry2;
    }
    return t;
}
