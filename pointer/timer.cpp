// The pointer drawn by the program itself from the timer tick on the graphics screen.
//
// The handler and the main flow share the pointer globals, the save area (glyph 2 of
// MouseCursor) and the frame buffer. The main flow changes the pointer only with interrupts off,
// and draws only while the pointer is hidden, so the handler never sees half a change.
#include "pointer/timer.h"

#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "pointer/mouse.h"

std::atomic<int32_t> MousePnt;
ZFT_Font MouseCursor;
std::atomic<uint16_t> xMouseOld;
std::atomic<uint16_t> yMouseOld;
std::atomic<uint16_t> MouseButtonOld;
Dpmi_PMVector OldTimer;
Dpmi_PMVector NewTimer;

enum { Timer_SaveGlyph = 2, Timer_SaveWidth = 10, Timer_SaveHeight = 18 };

int _my_cs() { return int16_t(Dpmi_CodeSelector()); }

void InitTimer(float rate) {
    float divisor = 1193180.0f / rate; // single precision, as the PIT set-up has it
    uint16_t count = uint16_t(int32_t(divisor));
    PortWrite8(0x43, 0x3C); // channel 0, low then high byte, rate generator, binary
    PortWrite8(0x40, uint8_t(count & 0xFF));
    PortWrite8(0x40, uint8_t(count >> 8));
    Dpmi_GetProtectedModeVector(0x1C, &OldTimer);
    NewTimer.offset = Dpmi_OffsetOf(TimerHandler);
    NewTimer.selector = uint16_t(_my_cs());
    Dpmi_AllocateIretWrapper(&NewTimer);
    Dpmi_SetProtectedModeVector(0x1C, &NewTimer);
}

void DoneTimer() {
    Dpmi_SetProtectedModeVector(0x1C, &OldTimer);
    Dpmi_FreeIretWrapper(&NewTimer);
    // Divisor FFFFh, not 0 (65536): the standard rate of 18.2 ticks a second, near enough.
    PortWrite8(0x43, 0x3C);
    PortWrite8(0x40, 0xFF);
    PortWrite8(0x40, 0xFF);
}

// Runs in the timer interrupt: integer work only, the floating-point state is not saved.
void TimerHandler() {
    xMouseOld.store(xMouse.load(std::memory_order_relaxed), std::memory_order_relaxed);
    yMouseOld.store(yMouse.load(std::memory_order_relaxed), std::memory_order_relaxed);
    MouseButtonOld.store(MouseButton.load(std::memory_order_relaxed), std::memory_order_relaxed);
    MouseGet();
    int32_t shape = MousePnt.load(std::memory_order_relaxed);
    if (shape <= 0) {
        return;
    }
    int x = xMouse.load(std::memory_order_relaxed);
    int y = yMouse.load(std::memory_order_relaxed);
    int oldX = xMouseOld.load(std::memory_order_relaxed);
    int oldY = yMouseOld.load(std::memory_order_relaxed);
    if (x == oldX && y == oldY) {
        return;
    }
    Vesa2_PutSpriteClip(oldX, oldY, Timer_SaveGlyph, &MouseCursor, Vesa2_LFB);
    Vesa2_GetSpriteClip(x, y, Timer_SaveWidth, Timer_SaveHeight, Timer_SaveGlyph, &MouseCursor,
                        Vesa2_LFB);
    Vesa2_DrawSpriteClip(x, y, shape - 1, &MouseCursor, Vesa2_LFB);
}

void MouseSetPointer(int shape) {
    if (shape == MousePnt) {
        return; // no flicker when the shape is set again
    }
    DisableInterrupts();
    int x = xMouse;
    int y = yMouse;
    if (shape == 0) {
        Vesa2_PutSpriteClip(x, y, Timer_SaveGlyph, &MouseCursor, Vesa2_LFB);
    } else {
        if (MousePnt > 0) {
            Vesa2_PutSpriteClip(x, y, Timer_SaveGlyph, &MouseCursor, Vesa2_LFB);
        }
        Vesa2_GetSpriteClip(x, y, Timer_SaveWidth, Timer_SaveHeight, Timer_SaveGlyph, &MouseCursor,
                            Vesa2_LFB);
        Vesa2_DrawSpriteClip(x, y, shape - 1, &MouseCursor, Vesa2_LFB);
    }
    MousePnt = shape;
    EnableInterrupts();
}
