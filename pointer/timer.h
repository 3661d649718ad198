// The pointer drawn by the program itself from the timer tick on the graphics screen.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dos.h"
#include "resources/zft.h"

extern std::atomic<int32_t> MousePnt; // 0 hidden, 1 normal, 2 busy
extern ZFT_Font MouseCursor;          // glyph 0 normal, 1 busy, 2 the save area
extern std::atomic<uint16_t> xMouseOld;
extern std::atomic<uint16_t> yMouseOld;
extern std::atomic<uint16_t> MouseButtonOld;
extern Dpmi_PMVector OldTimer;
extern Dpmi_PMVector NewTimer;

void InitTimer(float rate);
void DoneTimer();
void TimerHandler();
void MouseSetPointer(int shape);
int _my_cs();
