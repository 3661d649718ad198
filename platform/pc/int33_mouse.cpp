// The mouse driver, INT 33h.
//
// Facts relied on: 00h resets the driver (AX = FFFFh and BX = buttons when installed, AX = 0
// when not), hides its cursor, centres the pointer and sets the default ranges 0-639 x 0-199;
// 03h returns the button mask in BX (bit 0 left, 1 right, 2 middle) and the position in CX, DX;
// 04h places the pointer (clamped to the ranges); 07h/08h set the horizontal/vertical range
// (a minimum above the maximum is swapped) and bring the pointer inside it.
// Button changes from the host are queued and handed out one per 03h call, so that a click
// shorter than the program's polling period is still seen as a press and a release.
#include <mutex>

#include "platform/dos.h"
#include "platform/pc/devices.h"
#include "platform/pc/pc.h"

enum { Mouse_QueueSize = 32 };

static struct {
    std::mutex lock;
    int x, y;
    int xMin, xMax, yMin, yMax;
    uint16_t buttons; // the latest mask the host reported
    uint16_t queue[Mouse_QueueSize];
    int queued;
} Mouse;

static int Mouse_Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

static void Mouse_DefaultRanges() {
    Mouse.xMin = 0;
    Mouse.xMax = 639;
    Mouse.yMin = 0;
    Mouse.yMax = 199;
    Mouse.x = 320;
    Mouse.y = 100;
}

void Mouse_Reset() {
    std::lock_guard<std::mutex> hold(Mouse.lock);
    Mouse_DefaultRanges();
    Mouse.buttons = 0;
    Mouse.queued = 0;
}

void Pc_MouseMove(int x, int y) {
    std::lock_guard<std::mutex> hold(Mouse.lock);
    Mouse.x = Mouse_Clamp(x, Mouse.xMin, Mouse.xMax);
    Mouse.y = Mouse_Clamp(y, Mouse.yMin, Mouse.yMax);
}

void Pc_MouseButtons(uint16_t mask) {
    std::lock_guard<std::mutex> hold(Mouse.lock);
    uint16_t last = Mouse.queued > 0 ? Mouse.queue[Mouse.queued - 1] : Mouse.buttons;
    if (mask != last) {
        if (Mouse.queued == Mouse_QueueSize) {
            Mouse.queued--; // a full queue keeps the latest state
        }
        Mouse.queue[Mouse.queued++] = mask;
    }
}

static void Mouse_SetRange(int *lo, int *hi, int a, int b, int *position) {
    if (a > b) {
        int t = a;
        a = b;
        b = t;
    }
    *lo = a;
    *hi = b;
    *position = Mouse_Clamp(*position, a, b);
}

void Dos_CallMouseDriver(Dos_MouseRegs *r) {
    std::lock_guard<std::mutex> hold(Mouse.lock);
    if (Pc_Faults.noMouseDriver) {
        // No driver: INT 33h points at an IRET, so every register comes back unchanged, and
        // function 00h's AX = 0 reads as "not installed".
        return;
    }
    switch (r->ax) {
    case 0x0000: // 00h: reset driver and read status
        Mouse_DefaultRanges();
        if (Mouse.queued > 0) {
            Mouse.buttons = Mouse.queue[Mouse.queued - 1];
            Mouse.queued = 0;
        }
        r->ax = 0xFFFF;
        r->bx = 2;
        break;
    case 0x0003: // 03h: get position and button status
        if (Mouse.queued > 0) {
            Mouse.buttons = Mouse.queue[0];
            for (int i = 1; i < Mouse.queued; i++) {
                Mouse.queue[i - 1] = Mouse.queue[i];
            }
            Mouse.queued--;
        }
        r->bx = Mouse.buttons;
        r->cx = uint16_t(Mouse.x);
        r->dx = uint16_t(Mouse.y);
        break;
    case 0x0004: // 04h: set pointer position
        Mouse.x = Mouse_Clamp(int16_t(r->cx), Mouse.xMin, Mouse.xMax);
        Mouse.y = Mouse_Clamp(int16_t(r->dx), Mouse.yMin, Mouse.yMax);
        break;
    case 0x0007: // 07h: set horizontal range
        Mouse_SetRange(&Mouse.xMin, &Mouse.xMax, int16_t(r->cx), int16_t(r->dx), &Mouse.x);
        break;
    case 0x0008: // 08h: set vertical range
        Mouse_SetRange(&Mouse.yMin, &Mouse.yMax, int16_t(r->cx), int16_t(r->dx), &Mouse.y);
        break;
    default:
        break;
    }
}
