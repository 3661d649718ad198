// The mouse driver interface: reset, position and buttons, placing and ranges (INT 33h).
#include "pointer/mouse.h"

#include "platform/dos.h"

std::atomic<uint16_t> xMouse;
std::atomic<uint16_t> yMouse;
std::atomic<uint16_t> MouseButton;

static Dos_MouseRegs Mouse_Call(uint16_t function, uint16_t cx, uint16_t dx) {
    Dos_MouseRegs regs = {function, 0, cx, dx};
    Dos_CallMouseDriver(&regs);
    return regs;
}

int MouseInit() { return int16_t(Mouse_Call(0x0000, 0, 0).ax); }

// Runs inside the timer interrupt: integer work only.
void MouseGet() {
    Dos_MouseRegs regs = Mouse_Call(0x0003, 0, 0);
    xMouse.store(regs.cx, std::memory_order_relaxed);
    yMouse.store(regs.dx, std::memory_order_relaxed);
    MouseButton.store(regs.bx, std::memory_order_relaxed);
}

void MouseSetXY(uint16_t x, uint16_t y) {
    xMouse = x;
    yMouse = y;
    Mouse_Call(0x0004, x, y);
}

void MouseSetXRange(uint16_t min, uint16_t max) { Mouse_Call(0x0007, min, max); }

void MouseSetYRange(uint16_t min, uint16_t max) { Mouse_Call(0x0008, min, max); }
